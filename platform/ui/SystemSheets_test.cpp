/*
 * Tests the print sheet, the mail composer and the image picker by presenting them on a screen in
 * a window and acting as the user. Fakes take the place of the services behind them, record what
 * they are given and answer before they return, so results are checked straight after an action.
 * SetUp prepares the shared print controller and its fake printer, while the mail and image tests
 * install their own fakes. TearDown takes all the services out again. The recurring rule is that
 * one user action gives one report and leaves no controller on the screen.
 */
#include "platform/ui/PrintInteractionController.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/ui/AlertController.h"
#include "platform/ui/ImagePickerController.h"
#include "platform/ui/Label.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/Text.h"
#include "platform/ui/Window.h"

namespace ui {
namespace {

// A print service that keeps the jobs it is given and answers as told.
class FakePrinter : public PrintService {
 public:
  bool available = true;
  // The answer given for each job; nullopt means that it printed.
  std::optional<foundation::Error> failure;
  std::vector<PrintJob> jobs;
  // While this is empty the sheet has two fields, copies and pages. The printer test fills it and
  // expects a third.
  std::vector<PrintDestination> printers;
  bool isAvailable() override { return available; }
  std::vector<PrintDestination> destinations() override { return printers; }
  // Calls done before returning, so the outcome is known as soon as pressAction comes back. The
  // job is kept even when the answer is a failure.
  void submit(const PrintJob& job, std::function<void(std::optional<foundation::Error>)> done) override {
    jobs.push_back(job);
    done(failure);
  }
};

// What the print completion handler reported. Counting the calls catches a handler that runs twice
// as well as one that doesn't run.
struct Outcome {
  int calls = 0;
  bool completed = false;
  std::optional<foundation::Error> error;
};

class SheetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_shared<Window>();
    screen = std::make_shared<ViewController>("Orders");
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
    PrintInteractionController::setPrintService(printer);
    // The controller is one shared object, so its settings are put back before each test, whatever
    // an earlier test did to them.
    auto& pc = PrintInteractionController::shared();
    pc.printInfo = {"SO1001", PrintOutputType::General, PrintDuplex::None};
    pc.showsPageRange = true;
    pc.printingItems = {{{'%', 'P', 'D', 'F'}, "application/pdf", "SO1001.pdf"}};
  }
  void TearDown() override {
    // A test that stopped at a failed assertion may have left its sheet open, so it is closed
    // before the services go. The services are set through static functions and would otherwise
    // reach the next test, and the mail and image tests begin by expecting none.
    PrintInteractionController::shared().dismissAnimated(false);
    PrintInteractionController::setPrintService(nullptr);
    MailComposeViewController::setMailTransport(nullptr);
    ImagePickerController::setImageSource(nullptr);
  }
  // Returns whether the controller agreed to show the sheet. The handler writes to o by reference,
  // so o has to outlive the sheet.
  bool present(Outcome& o) {
    return PrintInteractionController::shared().presentAnimated(
        true, [&o](PrintInteractionController&, bool completed, const std::optional<foundation::Error>& e) {
          ++o.calls;
          o.completed = completed;
          o.error = e;
        });
  }
  std::shared_ptr<Window> window;
  std::shared_ptr<ViewController> screen;
  std::shared_ptr<FakePrinter> printer = std::make_shared<FakePrinter>();
};

// Each case shows a new sheet, types into it and presses Print. sent says whether a job should
// reach the printer, and completed what the handler should be told. Refused input has both false;
// a failing service has sent true and completed false, because the job was handed over before it
// failed.
TEST_F(SheetsTest, PrintSheetSendsOneJobWithCopiesAndPagesOrReportsWhy) {
  struct Case {
    const char* name;
    const char* copies;
    const char* pages;
    std::optional<foundation::Error> serviceFailure;
    bool sent;
    bool completed;
    // Compared only when a job was sent, so the refused cases just fill in 0 and an empty string.
    int expectedCopies;
    const char* expectedPages;
  };
  const Case cases[] = {
      {"defaults print everything once", "1", "", std::nullopt, true, true, 1, ""},
      {"copies and ranges as typed", "3", "1-2, 5", std::nullopt, true, true, 3, "1-2, 5"},
      {"empty copies mean one", "", "", std::nullopt, true, true, 1, ""},
      {"zero copies are refused", "0", "", std::nullopt, false, false, 0, ""},
      {"a backwards range is refused", "1", "5-2", std::nullopt, false, false, 0, ""},
      {"page zero is refused", "1", "0", std::nullopt, false, false, 0, ""},
      {"words are refused", "1", "all", std::nullopt, false, false, 0, ""},
      {"a failing service reports its error", "1", "",
       foundation::Error(kPrintErrorDomain, kPrintJobFailedError, "printer jammed"), true, false, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one printer, so its list is emptied for the job count to belong to this case
    // alone.
    printer->jobs.clear();
    printer->failure = c.serviceFailure;
    Outcome o;
    ASSERT_TRUE(present(o));
    AlertController* sheet = PrintInteractionController::shared().sheet();
    // ASSERT ends the test here, as the lines below would otherwise follow a null pointer or index
    // fields that aren't there.
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->textFields().size(), 2u);
    // The user types through the keyboard into the focused copies field, then the pages.
    EXPECT_TRUE(sheet->textFields()[0]->isFirstResponder());
    // Clearing the field first makes the typed text replace what the sheet filled in. In the case
    // with empty copies the field simply stays blank.
    sheet->textFields()[0]->selectAll();
    window->deleteBackward();
    window->insertText(c.copies);
    // The window sends typed text to the focused field, so the focus has to move before the pages
    // are typed.
    sheet->textFields()[1]->becomeFirstResponder();
    window->insertText(c.pages);
    // True even for refused input: the action exists and was pressed, and the refusal arrives
    // through the handler.
    EXPECT_TRUE(sheet->pressAction("Print"));
    EXPECT_EQ(o.calls, 1);
    EXPECT_EQ(o.completed, c.completed);
    // In these cases whatever isn't completed carries an error. Cancelling, tested below, ends
    // without one.
    EXPECT_EQ(o.error.has_value(), !c.completed);
    ASSERT_EQ(printer->jobs.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(printer->jobs[0].info.jobName, "SO1001");
      EXPECT_EQ(printer->jobs[0].items.size(), 1u);
      EXPECT_EQ(printer->jobs[0].copies, c.expectedCopies);
      EXPECT_EQ(printer->jobs[0].pageRanges, c.expectedPages);
    }
    // The sheet also closes after refused input; it doesn't stay open for a correction.
    EXPECT_FALSE(PrintInteractionController::shared().isPresented());
    EXPECT_EQ(screen->presentedViewController(), nullptr);
  }
}

// One Outcome serves the whole test. Its count is still 1 at the end, which shows that a refused
// presentation doesn't run its handler.
TEST_F(SheetsTest, PrintSheetCancelsAndRefusesWhatCannotPrint) {
  Outcome o;
  ASSERT_TRUE(present(o));
  EXPECT_FALSE(present(o));  // one sheet at a time
  EXPECT_TRUE(PrintInteractionController::shared().sheet()->pressAction("Cancel"));
  EXPECT_EQ(o.calls, 1);
  EXPECT_FALSE(o.completed);
  EXPECT_FALSE(o.error);
  EXPECT_TRUE(printer->jobs.empty());

  auto& pc = PrintInteractionController::shared();
  // A copy, because the next line empties the controller's own list.
  auto items = pc.printingItems;
  pc.printingItems.clear();
  EXPECT_FALSE(present(o));  // nothing to print
  // With the items back, the unavailable printer is the only reason left to refuse.
  pc.printingItems = items;
  printer->available = false;
  EXPECT_FALSE(PrintInteractionController::isPrintingAvailable());
  EXPECT_FALSE(present(o));
  PrintInteractionController::setPrintService(nullptr);
  EXPECT_FALSE(PrintInteractionController::isPrintingAvailable());
  EXPECT_EQ(o.calls, 1);
}

TEST_F(SheetsTest, PrintSheetOffersTheServicesPrintersWithTheDefaultChosen) {
  // The last value marks the default printer. It is the second one here, so a sheet that simply
  // took the first would fail.
  printer->printers = {{"Office", "Front office", false}, {"Backroom", "Warehouse", true}};
  struct Case {
    const char* typed;  // nullptr: leave the default
    bool sent;
    const char* expected;
  };
  // An untouched field prints to the default, a name to that printer, and a blank field sends a
  // job with no printer name. An unknown name sends no job and gives an error.
  const Case cases[] = {
      {nullptr, true, "Backroom"}, {"Office", true, "Office"}, {"", true, ""}, {"Lobby", false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed ? c.typed : "default");
    printer->jobs.clear();
    Outcome o;
    ASSERT_TRUE(present(o));
    AlertController* sheet = PrintInteractionController::shared().sheet();
    ASSERT_EQ(sheet->textFields().size(), 3u);
    EXPECT_EQ(sheet->message(), "Printer Options\nPrinters: Office, Backroom");
    // The printer field comes after copies and pages.
    TextField& choice = *sheet->textFields()[2];
    EXPECT_EQ(choice.text(), "Backroom");
    if (c.typed) choice.setText(c.typed);
    EXPECT_TRUE(sheet->pressAction("Print"));
    EXPECT_EQ(o.completed, c.sent);
    ASSERT_EQ(printer->jobs.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(printer->jobs[0].printer, c.expected);
    }
    else EXPECT_EQ(o.error->text, "There is no printer named \"Lobby\"");
  }
}

// Records what the mail composer reports.
class MailRecorder : public MailComposeViewControllerDelegate {
 public:
  // The delegate closes the composer itself, which the test relies on when it expects an empty
  // screen. error is replaced by every report, nullopt included, so a failure doesn't linger into
  // the next case.
  void mailComposeControllerDidFinishWithResult(MailComposeViewController& c, MailComposeResult r,
                                                const std::optional<foundation::Error>& e) override {
    results.push_back(r);
    error = e;
    c.dismissViewControllerAnimated(true);
  }
  std::vector<MailComposeResult> results;
  std::optional<foundation::Error> error;
};

// Keeps sent messages and drafts apart. A message whose sending fails still counts as sent, since
// it did reach the transport; saving a draft always succeeds.
class FakeMail : public MailTransport {
 public:
  bool account = true;
  std::optional<foundation::Error> failure;
  std::vector<MailMessage> sent, drafts;
  bool canSend() override { return account; }
  void send(const MailMessage& m, std::function<void(std::optional<foundation::Error>)> done) override {
    sent.push_back(m);
    done(failure);
  }
  std::optional<foundation::Error> saveDraft(const MailMessage& m) override {
    drafts.push_back(m);
    return std::nullopt;
  }
};

TEST_F(SheetsTest, MailComposerSendsCancelsOrSavesAndTellsTheDelegateOnce) {
  auto mail = std::make_shared<FakeMail>();
  // Without a transport there is no mail. This holds in any test order because TearDown removes
  // it.
  EXPECT_FALSE(MailComposeViewController::canSendMail());
  MailComposeViewController::setMailTransport(mail);
  EXPECT_TRUE(MailComposeViewController::canSendMail());
  auto recorder = std::make_shared<MailRecorder>();
  enum class Act { Send, SendFailing, DeleteDraft, SaveDraft };
  struct Case {
    Act act;
    MailComposeResult result;
    size_t sent, drafts;
  };
  // SendFailing expects one message in sent although its result is Failed. Of the two ways to
  // cancel, only SaveDraft leaves a draft.
  const Case cases[] = {
      {Act::Send, MailComposeResult::Sent, 1, 0},
      {Act::SendFailing, MailComposeResult::Failed, 1, 0},
      {Act::DeleteDraft, MailComposeResult::Cancelled, 0, 0},
      {Act::SaveDraft, MailComposeResult::Saved, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.result));
    mail->sent.clear();
    mail->drafts.clear();
    mail->failure = c.act == Act::SendFailing
                        ? std::optional<foundation::Error>(foundation::Error("smtp", 7, "refused"))
                        : std::nullopt;
    recorder->results.clear();
    // Each case needs a new composer, as a finished one ignores further actions.
    auto composer = std::make_shared<MailComposeViewController>();
    composer->setMailComposeDelegate(recorder);
    composer->setToRecipients({"buyer@example.com"});
    composer->setSubject("Order SO1001");
    // The untidy white space and the ampersand entity test how the body is shown. Runs of white
    // space become one space, the gap between the paragraphs vanishes and each paragraph ends with
    // a newline, giving "Thank you & welcome\nBye\n".
    composer->setMessageBody("<p>Thank you   &amp;\n welcome</p>          <p>Bye</p>", true);
    composer->addAttachmentData({'%', 'P', 'D', 'F'}, "application/pdf", "SO1001.pdf");
    ASSERT_TRUE(screen->presentViewController(composer, true));
    // The screen shows what will be sent.
    std::vector<std::string> shown;
    std::function<void(View&)> collect = [&](View& v) {
      for (auto& t : v.texts()) shown.push_back(t);
      for (auto& s : v.subviews()) collect(*s);
    };
    window->layoutIfNeeded();
    collect(composer->view());
    for (const char* want : {"To: buyer@example.com", "Subject: Order SO1001", "Thank you & welcome\nBye\n"})
      EXPECT_NE(std::find(shown.begin(), shown.end(), want), shown.end()) << want;
    if (c.act == Act::Send || c.act == Act::SendFailing) {
      composer->userSend();
    } else {
      // Cancelling a filled-in message brings up an alert over the composer, so the result depends
      // on the action pressed there.
      composer->userCancel();
      auto* choice = dynamic_cast<AlertController*>(composer->presentedViewController());
      ASSERT_NE(choice, nullptr);
      EXPECT_TRUE(choice->pressAction(c.act == Act::DeleteDraft ? "Delete Draft" : "Save Draft"));
    }
    // Comparing the whole list also catches a second report.
    EXPECT_EQ(recorder->results, (std::vector<MailComposeResult>{c.result}));
    EXPECT_EQ(recorder->error.has_value(), c.result == MailComposeResult::Failed);
    ASSERT_EQ(mail->sent.size(), c.sent);
    EXPECT_EQ(mail->drafts.size(), c.drafts);
    if (c.sent) {
      EXPECT_EQ(mail->sent[0].toRecipients, (std::vector<std::string>{"buyer@example.com"}));
      // The message goes out as HTML, though the screen shows it as plain text.
      EXPECT_TRUE(mail->sent[0].bodyIsHTML);
      ASSERT_EQ(mail->sent[0].attachments.size(), 1u);
      EXPECT_EQ(mail->sent[0].attachments[0].fileName, "SO1001.pdf");
    }
    composer->userSend();  // finished: nothing more happens
    EXPECT_EQ(recorder->results.size(), 1u);
    EXPECT_EQ(screen->presentedViewController(), nullptr);
  }
}

class FakeImages : public ImagePickerSource {
 public:
  bool camera = false;
  // Its width of 1200 tells it apart from the library images, which are 10 and 20 wide.
  std::shared_ptr<Image> photo = Image::filled({1200, 1600}, Color::red());
  std::vector<std::shared_ptr<Image>> library{Image::filled({10, 10}, Color::blue()), Image::filled({20, 10}, Color::green())};
  // The camera is missing until a test sets the flag; the other source types are there from the
  // start.
  bool isAvailable(ImagePickerSourceType t) override { return t != ImagePickerSourceType::Camera || camera; }
  std::vector<std::shared_ptr<Image>> images(ImagePickerSourceType) override { return library; }
  std::shared_ptr<Image> takePhoto() override { return photo; }
};

// Closes the picker after a pick or a cancel, as the picker's owner would, so the tests can expect
// an empty screen.
class PickRecorder : public ImagePickerControllerDelegate {
 public:
  void didFinishPickingMediaWithInfo(ImagePickerController& p, const PickedMedia& info) override {
    picked.push_back(info);
    p.dismissViewControllerAnimated(true);
  }
  void imagePickerControllerDidCancel(ImagePickerController& p) override {
    ++cancels;
    p.dismissViewControllerAnimated(true);
  }
  std::vector<PickedMedia> picked;
  int cancels = 0;
};

// Three pickers in turn report to one recorder, so picked grows from one entry to two and cancels
// is checked at the end.
TEST_F(SheetsTest, ImagePickerOffersTheSourceAndReportsThePickOrTheCancel) {
  EXPECT_FALSE(ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::PhotoLibrary));
  auto source = std::make_shared<FakeImages>();
  ImagePickerController::setImageSource(source);
  EXPECT_TRUE(ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::PhotoLibrary));
  EXPECT_FALSE(ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::Camera));
  auto recorder = std::make_shared<PickRecorder>();

  // A tap on the second thumbnail picks the second image.
  auto picker = std::make_shared<ImagePickerController>();
  picker->setDelegate(recorder);
  ASSERT_TRUE(screen->presentViewController(picker, true));
  ASSERT_EQ(picker->offeredImages().size(), 2u);
  window->layoutIfNeeded();
  View* second = nullptr;
  std::function<void(View&)> find = [&](View& v) {
    // The labels count from 1, so "Photo 2" is library[1].
    if (v.accessibilityLabel() == "Photo 2") second = &v;
    for (auto& s : v.subviews()) find(*s);
  };
  find(picker->view());
  ASSERT_NE(second, nullptr);
  // Tapping through the window at the thumbnail's centre tests its position and touch handling
  // too, which userPickImage would not.
  window->tap(second->convertToWindow(second->bounds().center()));
  ASSERT_EQ(recorder->picked.size(), 1u);
  EXPECT_EQ(recorder->picked[0].mediaType, kMediaTypeImage);
  // Compares pointers: the picker must hand back the very image the source offered, not a copy.
  EXPECT_EQ(recorder->picked[0].originalImage, source->library[1]);
  EXPECT_FALSE(picker->userPickImage(0));  // finished
  EXPECT_EQ(screen->presentedViewController(), nullptr);

  // The camera gives the photo it takes; cancel reports once.
  source->camera = true;
  auto camera = std::make_shared<ImagePickerController>();
  camera->setSourceType(ImagePickerSourceType::Camera);
  camera->setDelegate(recorder);
  ASSERT_TRUE(screen->presentViewController(camera, true));
  EXPECT_TRUE(camera->userTakePhoto());
  ASSERT_EQ(recorder->picked.size(), 2u);
  EXPECT_EQ(recorder->picked[1].originalImage->pixelWidth(), 1200);
  auto cancelled = std::make_shared<ImagePickerController>();
  cancelled->setDelegate(recorder);
  // The source has still images only, so a picker limited to movies has nothing to offer.
  cancelled->setMediaTypes({"public.movie"});
  ASSERT_TRUE(screen->presentViewController(cancelled, true));
  EXPECT_TRUE(cancelled->offeredImages().empty());
  cancelled->userCancel();
  // The second cancel must be ignored, which is why the count below is 1 and not 2.
  cancelled->userCancel();
  EXPECT_EQ(recorder->cancels, 1);
  EXPECT_EQ(screen->presentedViewController(), nullptr);
}

// Every text a view and its subviews show, and the views that show them.
std::vector<std::pair<std::string, View*>> shownTexts(View& root) {
  // The pointers belong to the view tree and are good only as long as those views exist.
  std::vector<std::pair<std::string, View*>> out;
  std::function<void(View&)> collect = [&](View& v) {
    if (!v.isHidden())
      for (auto& t : v.texts())
        if (!t.empty()) out.push_back({t, &v});
    for (auto& s : v.subviews()) collect(*s);
  };
  collect(root);
  return out;
}

TEST_F(SheetsTest, SheetsNameTheirFieldsShortenLongNamesAndSayWhenThereIsNoCamera) {
  // The print sheet: a caption left of each field, clear of it.
  Outcome o;
  ASSERT_TRUE(present(o));
  AlertController* sheet = PrintInteractionController::shared().sheet();
  window->layoutIfNeeded();
  const auto texts = shownTexts(*sheet->panel());
  for (size_t i = 0; i < sheet->textFields().size(); ++i) {
    TextField& field = *sheet->textFields()[i];
    // A field's accessibility label repeats its caption, which is how the two are matched.
    const std::string caption = field.accessibilityLabel();
    // The cast to Label in the loop below skips other kinds of view that show the same words.
    View* label = nullptr;
    for (auto& [t, v] : texts)
      if (t == caption && dynamic_cast<Label*>(v)) label = v;
    ASSERT_NE(label, nullptr) << caption;
    // The caption has to end before the field begins, and the next check puts both on the same
    // row.
    EXPECT_LE(label->frame().maxX(), field.frame().minX()) << caption;
    EXPECT_EQ(label->frame().y(), field.frame().y()) << caption;
  }
  PrintInteractionController::shared().dismissAnimated(false);

  // The mail composer: a long attachment name keeps its start and end around an ellipsis, on
  // one line of its own; a short one shows whole.
  auto composer = std::make_shared<MailComposeViewController>();
  const std::string longName = "LINE_SHEET_SO#1000100010001_from_a_division_with_a_long_name_01.pdf";
  composer->addAttachmentData({'%'}, "application/pdf", longName);
  composer->addAttachmentData({'%'}, "application/pdf", "SO1001.pdf");
  ASSERT_TRUE(screen->presentViewController(composer, false));
  window->layoutIfNeeded();
  Label* list = nullptr;
  // One label lists both attachments. It is found by the short name, because the long one isn't
  // shown whole.
  for (auto& [t, v] : shownTexts(composer->view()))
    if (t.find("SO1001.pdf") != std::string::npos) list = dynamic_cast<Label*>(v);
  ASSERT_NE(list, nullptr);
  const std::string shown = list->text();
  // The long name must fill exactly the text before the first newline. If it were broken over two
  // lines, the comparison of the rest with the short name would fail.
  const size_t newline = shown.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string first = shown.substr(0, newline);
  EXPECT_NE(first.find("LINE_SHEET"), std::string::npos) << first;
  EXPECT_NE(first.find("\u2026"), std::string::npos) << first;
  // "01.pdf" is six characters long, so this checks that the end of the name and its extension
  // survive the shortening.
  EXPECT_EQ(first.substr(first.size() - 6), "01.pdf") << first;
  // Measured in the label's own font, so a name that fits here needs no wrapping.
  EXPECT_LE(measureText(first, list->font()).width, list->frame().width());
  // The character before the name is a paperclip, which is part of the label's text.
  EXPECT_EQ(shown.substr(newline + 1), "\U0001F4CE SO1001.pdf");
  composer->dismissViewControllerAnimated(false);

  // A camera screen without a camera says so instead of showing black alone.
  ImagePickerController::setImageSource(std::make_shared<FakeImages>());
  // The source installed above is a new FakeImages, whose camera flag starts as false.
  auto camera = std::make_shared<ImagePickerController>();
  camera->setSourceType(ImagePickerSourceType::Camera);
  ASSERT_TRUE(screen->presentViewController(camera, false));
  window->layoutIfNeeded();
  bool said = false;
  // Becomes true as soon as one shown text matches the whole sentence and stays true for the rest.
  for (auto& [t, v] : shownTexts(camera->view())) said = said || t == "No camera is available.";
  EXPECT_TRUE(said);
  camera->dismissViewControllerAnimated(false);
}

}  // namespace
}  // namespace ui
