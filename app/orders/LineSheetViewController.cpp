/*
 * Gets the default and detail PDFs of one order made by the server, then prints or e-mails either
 * one. The SO number must be set before the view loads, as the title uses it there. The first
 * appearance starts two requests in a row whose answers put file names into printFileNameDic_;
 * isFirstLineSheetForm_ tells which of the two an answer belongs to. The buttons read that map
 * through getPrintFileName and haveFile, so a tap made too early gets an alert instead of a print
 * or a mail. The printUsingServerFlag setting then picks the server or the device.
 */
#include "app/orders/LineSheetViewController.h"

#include <nlohmann/json.hpp>

#include "app/core/AlertClass.h"
#include "app/core/AppException.h"
#include "app/core/AppNames.h"
#include "app/core/JsonClass.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenRequest.h"
#include "app/core/Util.h"
#include "app/orders/DeviceMail.h"
#include "app/core/ServerValues.h"
#include "app/orders/SoapPrint.h"
#include "platform/foundation/Values.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Text.h"

namespace orvo {

namespace {

constexpr double kFieldScrollMargin = 140;

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, and a non-ASCII byte is negative where char is signed.
std::string lowerCase(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

void LineSheetViewController::viewDidLoad() {
  setTitle(ui::localizedString("Line Sheet"));
  orvoDelegate_ = OrvoMobileAppDelegate::shared();
  soapPrint_ = std::make_shared<SoapPrint>(*this);
  printFileNameDic_.clear();
  view().setBackgroundColor(ui::Color::whiteColor());
  navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withTitle(
      ui::localizedString("Back"), ui::BarButtonItemStyle::Plain, [this](ui::BarButtonItem&) { backFunc(); }));

  sv_background_ = ui::makeView<ui::ScrollView>(view().bounds());
  sv_background_->setDelegate(self<ui::ScrollViewDelegate>());
  view().addSubview(sv_background_);
  lbl_LineSheetSO_ = ui::makeView<ui::Label>({10, 20, 300, 30});
  lbl_LineSheetSO_->setFont(ui::Font::boldSystemFont(20));
  lbl_LineSheetSO_->setTextAlignment(ui::TextAlignment::Center);
  // A long order number shrinks the title to fit rather than cut it.
  lbl_LineSheetSO_->setAdjustsFontSizeToFitWidth(true);
  lbl_LineSheetSO_->setMinimumScaleFactor(0.5);
  lbl_LineSheetSO_->setText("LINE SHEET SO# " + linesheetSOnumber_);
  sv_background_->addSubview(lbl_LineSheetSO_);
  struct Row {
    const char* title;
    void (LineSheetViewController::*action)();
  };
  const Row rows[] = {{"PRINT DEFAULT FORM", &LineSheetViewController::btn_PrintLineSheetDefaultForm},
                      {"PRINT DETAIL FORM", &LineSheetViewController::btn_PrintLineSheetDetailForm},
                      {"E-MAIL DEFAULT FORM", &LineSheetViewController::btn_EmailLineSheetDefaultForm},
                      {"E-MAIL DETAIL FORM", &LineSheetViewController::btn_EmailLineSheetDetailForm}};
  // y runs 70 and 120 for the print buttons, 170 for the To row, then 220 and 270 for the e-mail
  // buttons; the last one ends at 310, within the content height of 500 set in viewWillAppear.
  double y = 70;
  for (const auto& row : rows) {
    auto b = ui::Button::make(row.title, {20, y, 280, 40});
    // The handler keeps its own copy of the method pointer, since rows is a local array that is
    // gone by the time a button is tapped.
    auto action = row.action;
    b->addTarget(this, [this, action](ui::Control&) { (this->*action)(); }, ui::TouchUpInside);
    sv_background_->addSubview(b);
    y += 50;
    // y has already moved past the second print button here, so the To row lands between the print
    // and the e-mail buttons.
    if (action == &LineSheetViewController::btn_PrintLineSheetDetailForm) {
      // An address as long as "buyer@maple-fashion.example" shows whole.
      auto to = ui::makeView<ui::Label>({15, y, 35, 36});
      to->setText("To:");
      sv_background_->addSubview(to);
      txt_ToEmail_ = ui::makeView<ui::TextField>({52, y, 258, 36});
      txt_ToEmail_->setFont(ui::Font::systemFont(15));
      txt_ToEmail_->setBorderStyle(ui::BorderStyle::RoundedRect);
      txt_ToEmail_->setPlaceholder("E-mail address");
      txt_ToEmail_->setAccessibilityLabel("To");
      txt_ToEmail_->setKeyboardType(ui::KeyboardType::EmailAddress);
      txt_ToEmail_->setDelegate(self<ui::TextFieldDelegate>());
      sv_background_->addSubview(txt_ToEmail_);
      y += 50;
    }
  }
  isFirstLoading_ = true;
}

// Later appearances stop at the flag that viewDidLoad set; without it each one would empty the
// file names and have both PDFs made again.
void LineSheetViewController::viewWillAppear(bool) {
  if (!isFirstLoading_) return;
  sv_background_->setContentSize({320, 500});
  printFileNameDic_.clear();
  createLineSheetPdf("default");
  // The default answer reads this flag to pick its key and to decide on the detail request, so it
  // must be true before that answer is handled.
  isFirstLineSheetForm_ = true;
  isFirstLoading_ = false;
}

void LineSheetViewController::textFieldDidBeginEditing(ui::TextField& field) {
  // Brings the field's centre 140 points below the top of the scroll view: the To field at y 170
  // with height 36 has its centre at 188, so the content moves up by 48.
  const double centre = field.frame().origin.y + field.frame().size.height / 2;
  sv_background_->setContentOffset({0, centre - kFieldScrollMargin}, true);
}

bool LineSheetViewController::textFieldShouldReturn(ui::TextField& field) {
  field.resignFirstResponder();
  sv_background_->setContentOffset({0, 0}, true);
  return true;
}

// Form "DEFAULT" and number "1001" look up "LINESHEET-DEFAULT1001". The form must be in capitals,
// as the keys are stored that way; the small-letter names sent to the server would find nothing.
std::string LineSheetViewController::getPrintFileName(const std::string& form) const {
  auto it = printFileNameDic_.find("LINESHEET-" + form + linesheetSOnumber_);
  return it == printFileNameDic_.end() ? std::string() : it->second;
}

// An empty name stands both for a PDF still being made and for an answer that gave no name.
// Callers must stop on false, the user having been told already.
bool LineSheetViewController::haveFile(const std::string& form, const std::string& fileName) {
  if (!fileName.empty()) return true;
  AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle,
                           "The " + lowerCase(form) + " line sheet of SO# " + linesheetSOnumber_ +
                               " is not ready. Open the line sheets again to have it made.");
  return false;
}

void LineSheetViewController::printLineSheetForm(const std::string& form) {
  const std::string fileName = getPrintFileName(form);
  if (!haveFile(form, fileName)) return;
  if (orvoDelegate_->settings().printUsingServerFlag) {
    printSObyServer(fileName);
    return;
  }
  orvoDelegate_->networkActivityStarted();
  orvoDelegate_->showActivityViewer("Print Line Sheet");
  soapPrint_->airPrintFunc(fileName);
}

// Hands on the form, not a file name: each road does its own lookup and haveFile check.
void LineSheetViewController::emailLineSheetForm(const std::string& form) {
  if (orvoDelegate_->settings().printUsingServerFlag)
    sendLineSheetEmail(form);
  else
    iOSnativeMailFunc(form);
}

// viewWillAppear calls this with "default" and the answer calls it again with "detail". The second
// answer finds isFirstLineSheetForm_ false, which ends the chain.
void LineSheetViewController::createLineSheetPdf(const std::string& form) {
  ScreenRequest r;
  r.operation = "CreateLineSheetPdf";
  r.params = {{"orderNumber", linesheetSOnumber_}, {"lineSheetForm", form}};
  r.requestMethod = "-[LineSheetViewController createLineSheetPdf:]";
  r.answerMethod = "-[LineSheetViewController createLineSheetPdfResponseData:]";
  // The screen can be closed while the server is still working; a weak pointer does not keep it
  // alive, and a late answer is dropped when the lock fails.
  std::weak_ptr<LineSheetViewController> weak = self<LineSheetViewController>();
  // A failure inside the answer closes the screen, as a refusal does; the "detail" form is
  // asked for after the "default" answer whatever it held.
  sendScreenRequest(*this, std::move(r), [weak](const RequestAnswer& a) {
    auto s = weak.lock();
    if (!s) return;
    try {
      s->createLineSheetPdfResponseData(a);
    } catch (const std::exception& e) {
      s->orvoDelegate_->hideActivityViewer();
      s->orvoDelegate_->networkActivityStopped();
      AlertClass::AlertView(*s, 0, 1, "Error",
                            AlertClass::exceptionMessage("-[LineSheetViewController createLineSheetPdfResponseData:]",
                                                         exceptionName(e), e.what()),
                            [weak] {
                              if (auto s = weak.lock()) s->backFunc();
                            },
                            nullptr);
    }
    // Must come after the answer handler, which picks its key by this flag: cleared earlier, the
    // default file would be stored as the detail one. Clearing it before the next request keeps
    // the detail answer from asking again.
    if (s->isFirstLineSheetForm_) {
      s->isFirstLineSheetForm_ = false;
      s->createLineSheetPdf("detail");
    }
  });
}

void LineSheetViewController::createLineSheetPdfResponseData(const RequestAnswer& a) {
  const auto& answer = a.requireObject();
  if (!answer) return;
  std::weak_ptr<LineSheetViewController> weak = self<LineSheetViewController>();
  if (a.refused(*answer)) {
    AlertClass::AlertView(*this, 0, 1, "Error", serverText(a, *answer, "Error"),
                          [weak] {
                            if (auto s = weak.lock()) s->backFunc();
                          },
                          nullptr);
    return;
  }
  // The form is taken from the flag, not from the answer, so the two requests must not overlap.
  // The key has to match the one getPrintFileName builds.
  const std::string key = (isFirstLineSheetForm_ ? "LINESHEET-DEFAULT" : "LINESHEET-DETAIL") + linesheetSOnumber_;
  // PrintFileName is JSON text inside the JSON answer, so it is parsed a second time. Text that
  // gives no object stores nothing, and the buttons then report the form as not ready.
  auto names = JsonClass::getJSONobj(foundation::textValue(a.value(*answer, "PrintFileName")));
  if (!names || !names->is_object()) return;
  if (auto it = names->find(key); it != names->end() && !it->is_null())
    printFileNameDic_[key] = foundation::textValue(*it);
}

void LineSheetViewController::printSObyServer(const std::string& fileName) {
  ScreenRequest r;
  r.operation = "PrintSObyServer";
  // "orderNumber" carries the PDF's file name here; the SO number appears only in the alerts.
  r.params = {{"orderNumber", fileName},
              SoapParam::integer("copyMode", 0),
              SoapParam::integer("printerNo", orvoDelegate_->globalSO().printerNum),
              {"type", std::string()}};
  r.requestMethod = "-[LineSheetViewController printSObyServer:]";
  r.answerMethod = "-[LineSheetViewController printSObyServerResponseData:]";
  sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) {
    const auto& answer = a.requireObject();
    if (!answer) return;
    if (!a.refused(*answer))
      AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, "LINE SHEET SO# " + linesheetSOnumber_,
                               "LINE SHEET SO#" + linesheetSOnumber_ + " has been printed successfully.");
    else
      AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, "Error", serverText(a, *answer, "Error"));
  });
}

void LineSheetViewController::sendLineSheetEmail(const std::string& form) {
  const std::string fileName = getPrintFileName(form);
  if (!haveFile(form, fileName)) return;
  ScreenRequest r;
  r.operation = "SendLineSheetEmail";
  r.params = {{"orderNumber", linesheetSOnumber_},
              {"linesheetForm", form},
              {"printFileName", fileName},
              {"toEmails", txt_ToEmail_->text()}};
  r.requestMethod = "-[LineSheetViewController sendLineSheetEmail:]";
  r.answerMethod = "-[LineSheetViewController sendLineSheetEmailResponseData:]";
  sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) {
    const auto& answer = a.requireObject();
    if (!answer) return;
    if (!a.refused(*answer))
      AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, "Line Sheet SO# " + linesheetSOnumber_,
                               "The line sheet email has been sent successfully.");
    else
      AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, "Error", serverText(a, *answer, "Error"));
  });
}

void LineSheetViewController::iOSnativeMailFunc(const std::string& form) {
  const std::string fileName = getPrintFileName(form);
  if (!haveFile(form, fileName)) return;
  const std::string division = orvoDelegate_->globalSO().divisionCode;
  DeviceMail mail;
  // ".pdf" is added to the server's file name for the URL, while the recipient sees a name built
  // from the SO number and the division.
  mail.documents.push_back({Util::percentEscaped(Util::getPdfUrl() + "/" + server_values::urlPathEscaped(fileName) + ".pdf"), "application/pdf",
                            "LINE_SHEET_SO#" + linesheetSOnumber_ + "_from_" + beforeStop(division) + ".pdf"});
  mail.toRecipients = {txt_ToEmail_->text()};
  mail.subject = "Line Sheet SO# " + linesheetSOnumber_ + " from " + division;
  mail.htmlBody =
      "<p>Hello</p>                             <p>You can find the line sheet from attached file.</p>     "
      "                        <p>If you have any questions, please contact us.</p>                             "
      "<p>Thank you again for your business.</p><br>";
  composeDeviceMail(*this, std::move(mail), self<ui::MailComposeViewControllerDelegate>());
}

// The composer is dismissed whatever the result, and before the alert, which this screen presents
// itself. Results other than Failed close it without a message.
void LineSheetViewController::mailComposeControllerDidFinishWithResult(ui::MailComposeViewController& controller,
                                                                       ui::MailComposeResult result,
                                                                       const std::optional<foundation::Error>& error) {
  controller.dismissViewControllerAnimated(true);
  if (result == ui::MailComposeResult::Failed)
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, "Error", mailNotSentText(error));
}

// Inside a presented navigation the presenter has to dismiss the whole navigation; otherwise the
// screen dismisses itself. Serves the Back button and the OK of the refusal and failure alerts.
void LineSheetViewController::backFunc() {
  if (auto* nav = navigationController(); nav && nav->presentingViewController())
    nav->presentingViewController()->dismissViewControllerAnimated(true);
  else
    dismissViewControllerAnimated(true);
}

}  // namespace orvo
