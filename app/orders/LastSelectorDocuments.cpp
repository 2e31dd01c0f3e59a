// The last screen's server documents, printing and e-mail: "CreateSOpdf" and the print and
// e-mail operations of the back office, the web-shop customer, and the device print of the
// fetched PDFs.
#include <memory>

#include "app/core/AlertClass.h"
#include "app/core/AppNames.h"
#include "app/core/JsonClass.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenRequest.h"
#include "app/core/Util.h"
#include "app/orders/LastSelectorViewController.h"
#include "app/orders/ServerPdfPrint.h"
#include "app/core/ServerValues.h"
#include "app/orders/SoapPrint.h"
#include "platform/foundation/Values.h"
#include "platform/ui/PrintInteractionController.h"
#include "platform/ui/Text.h"

namespace orvo {

using nlohmann::json;

namespace {

// The names an answer gives by order number; a name not given (null, "") is not entered, so
// the order reads as one without a document, never as a file named "(null)".
std::map<std::string, std::string> textMap(const json& object) {
  // An answer that is not a JSON object gives an empty map, which documentUrls and deviceMail then
  // read as no order having a document.
  std::map<std::string, std::string> out;
  if (object.is_object())
    for (const auto& [k, v] : object.items())
      if (std::string name = shownText(v); !name.empty()) out[k] = std::move(name);
  return out;
}

// The order, its copies and its printer: what the server's print operations are given.
std::vector<SoapParam> printParams(const GlobalSO& so, bool twoCopies) {
  // copyMode is a 0/1 switch and not a number of copies: with two copies wanted it is 1, otherwise
  // 0.
  return {{"orderNumber", so.orderNumber},
          SoapParam::integer("copyMode", twoCopies ? 1 : 0),
          SoapParam::integer("printerNo", so.printerNum)};
}

// `params` followed by what the server's e-mail operations are given about the mail.
std::vector<SoapParam> withEmail(std::vector<SoapParam> params, const GlobalSO& so, const std::string& company,
                                 bool setEmail) {
  // The list is taken by value and the mail entries go after the caller's, so a print-and-e-mail
  // request starts with orderNumber, copyMode and printerNo and then carries company and the rest.
  params.insert(params.end(), {{"company", company},
                               {"customerName", so.customerID},
                               {"customerEmail", so.orderEmail1},
                               SoapParam::integer("setEmailFlag", setEmail ? 1 : 0)});
  return params;
}

// The names must match exactly what the send methods pass to serverOperation, which uses the
// result to decide whether setEmailFlag_ and currSoapFuncName belong to the request. An e-mail
// operation not listed here would leave setEmailFlag_ standing after its answer.
bool isEmailOperation(const std::string& operation) {
  return operation == "SendSOEmail" || operation == "PrintSOandEmailbyServer" || operation == "PrintALLandEmailbyServer";
}

}  // namespace

// The null handler is the sign for serverOperation to pass the answer to createSOpdfResponseData.
// The file names it brings are what documentUrls and deviceMail look up by order number, so
// neither finds a document before this answer has arrived.
void LastSelectorViewController::createSOpdf() {
  // The inverse of the server-printing setting: with printUsingServerFlag off, airPrintFlag goes
  // out as 1.
  const bool airPrint = !orvoDelegate_->settings().printUsingServerFlag;
  serverOperation("CreateSOpdf",
                  {{"orderNumber", orvoDelegate_->globalSO().orderNumber}, SoapParam::integer("airPrintFlag", airPrint)},
                  nullptr);
}

// The fields read here hold JSON as text inside the answer, so each is parsed a second time. Text
// that does not parse leaves its map as it was, which after viewWillAppear means empty.
void LastSelectorViewController::createSOpdfResponseData(const RequestAnswer& a) {
  const auto* answer = acceptedAnswer(*this, a);
  if (!answer) return;
  if (auto names = JsonClass::getJSONobj(foundation::textValue(a.value(*answer, "PrintFileName"))))
    printFileNameDic_ = textMap(*names);
  const Settings& settings = orvoDelegate_->settings();
  // Attachment names serve only the mail composed on the device, so they are read under the same
  // EmailImgZipFlag that deviceMail tests before it looks them up.
  if (!settings.printUsingServerFlag && settings.EmailImgZipFlag)
    if (auto names = JsonClass::getJSONobj(foundation::textValue(a.value(*answer, "AttachmentFileNames"))))
      attachmentFileNameDic_ = textMap(*names);
}

// One request is sent whatever the copies setting is; the setting changes only the copyMode value.
void LastSelectorViewController::printSObyServer() {
  serverOperation("PrintSObyServer", printParams(orvoDelegate_->globalSO(), orvoDelegate_->settings().print2CopiesFlag),
                  &LastSelectorViewController::printAnswer);
}

// No copyMode is sent, so print2CopiesFlag has no effect on the card form. The device print
// agrees: documentUrls adds the card once even when the orders are doubled.
void LastSelectorViewController::printCCbyServer() {
  const GlobalSO& so = orvoDelegate_->globalSO();
  serverOperation("PrintCCbyServer",
                  {{"orderNumber", so.orderNumber}, SoapParam::integer("printerNo", so.printerNum)},
                  &LastSelectorViewController::printAnswer);
}

// Runs behind checkEmail, so orderEmail1 is filled by now. setEmailFlag_ is read while the
// parameters are built, before the answer clears it.
void LastSelectorViewController::sendSOEmail() {
  const GlobalSO& so = orvoDelegate_->globalSO();
  serverOperation("SendSOEmail", withEmail({{"orderNumber", so.orderNumber}}, so, companyName_, setEmailFlag_),
                  &LastSelectorViewController::emailAnswer);
}

// Sends the same parameters as printALLandEmailbyServer; only the operation name tells the server,
// and later emailAnswer, which of the two was asked for.
void LastSelectorViewController::printSOandEmailbyServer() {
  const GlobalSO& so = orvoDelegate_->globalSO();
  serverOperation("PrintSOandEmailbyServer",
                  withEmail(printParams(so, orvoDelegate_->settings().print2CopiesFlag), so, companyName_,
                            setEmailFlag_),
                  &LastSelectorViewController::emailAnswer);
}

void LastSelectorViewController::printALLandEmailbyServer() {
  const GlobalSO& so = orvoDelegate_->globalSO();
  serverOperation("PrintALLandEmailbyServer",
                  withEmail(printParams(so, orvoDelegate_->settings().print2CopiesFlag), so, companyName_,
                            setEmailFlag_),
                  &LastSelectorViewController::emailAnswer);
}

// Called by startDevicePrint only for a finished device print. The order number goes as it stands,
// so several orders travel as one comma-separated text.
void LastSelectorViewController::setPrintCountInSOH() {
  SoapPrint::sendPrintCount(*this, orvoDelegate_->globalSO().orderNumber, "LastSelectorViewController");
}

// Goes round serverOperation because the answer is read as plain result text, which becomes the
// alert's message; an answer without text shows an empty message.
void LastSelectorViewController::createMgtNewCustomer() {
  const GlobalSO& so = orvoDelegate_->globalSO();
  ScreenRequest r;
  r.operation = "SetMagentoNewCustomer";
  // The address goes along only while setEmailFlag_ is set, that is after the prompt was needed.
  // An address the order already had is sent as an empty text.
  r.params = {{"customerCode", so.customerID}, {"email", setEmailFlag_ ? so.orderEmail1 : std::string()}};
  r.reading = AnswerReading::ResultText;
  r.requestMethod = "-[LastSelectorViewController createMgtNewCustomer]";
  r.answerMethod = "-[LastSelectorViewController createMgtNewCustomerResponseData:]";
  // The parameters above have already read the flag, so this must stay below them.
  setEmailFlag_ = false;  // cleared by every answer, failures included
  sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) {
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle, a.text.value_or(""));
  });
}

// The tag carries the chosen operation through the address prompt: checkEmail comes here directly
// when an address is known, clickedButtonAtIndex after a valid one was typed. Other tags do
// nothing.
void LastSelectorViewController::emailGate(int tag) {
  switch (tag) {
    case kEmailGateSendSOEmail: sendSOEmail(); break;
    case kEmailGatePrintSOandEmail: printSOandEmailbyServer(); break;
    case kEmailGatePrintALLandEmail: printALLandEmailbyServer(); break;
    case kEmailGateWebShopCustomer: createMgtNewCustomer(); break;
    default: break;
  }
}

// The common road of the SOAP operations here: it names the request, keeps the e-mail state in
// step and hands the answer to the given member function, or to createSOpdfResponseData when that
// is null. The operation name must not be empty, since its first letter is rewritten.
void LastSelectorViewController::serverOperation(
    const std::string& operation, std::vector<SoapParam> params,
    void (LastSelectorViewController::*answer)(const std::string&, const RequestAnswer&)) {
  ScreenRequest r;
  r.operation = operation;
  r.params = std::move(params);
  std::string method = operation;
  // "CreateSOpdf" becomes "createSOpdf", which gives the method names "createSOpdf" and
  // "createSOpdfResponseData:". The cast keeps tolower defined for negative char values.
  method[0] = char(std::tolower(static_cast<unsigned char>(method[0])));
  r.requestMethod = "-[LastSelectorViewController " + method + "]";
  r.answerMethod = "-[LastSelectorViewController " + method + "ResponseData:]";
  const bool email = isEmailOperation(operation);
  if (email) orvoDelegate_->globalSO().currSoapFuncName = operation;
  // A failure clears setEmailFlag_ too, so the next request does not claim a newly typed address.
  // currSoapFuncName is still set when errorResponseData runs.
  FailureHandler failed = [this, email](const ServiceFailure& f) {
    if (email) setEmailFlag_ = false;
    orvoDelegate_->errorResponseData(f);
  };
  sendScreenRequest(
      *this, std::move(r),
      [this, operation, answer, email](const RequestAnswer& a) {
        // The e-mail state is cleared before the handler runs, so emailAnswer is given the
        // operation as an argument and cannot rely on currSoapFuncName.
        if (email) {
          setEmailFlag_ = false;
          orvoDelegate_->globalSO().currSoapFuncName.clear();
        }
        if (answer)
          (this->*answer)(operation, a);
        else
          createSOpdfResponseData(a);
      },
      failed);
}

// Serves both server prints and tells them apart by the operation name. Without an accepted answer
// no success is reported.
void LastSelectorViewController::printAnswer(const std::string& operation, const RequestAnswer& a) {
  const auto* answer = acceptedAnswer(*this, a);
  if (!answer) return;
  const std::string& number = orvoDelegate_->globalSO().orderNumber;
  if (operation == "PrintCCbyServer")
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, kAppAlertTitle,
                             "Authorization form has been printed successfully.");
  else
    AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, soTitle(),
                             "SO#" + number + " has been printed successfully.");
}

void LastSelectorViewController::emailAnswer(const std::string& operation, const RequestAnswer& a) {
  const auto* answer = acceptedAnswer(*this, a);
  if (!answer) return;
  // The setting changes only the wording: with scheduling on, success means the mail job was
  // queued on the server and not that the mail has gone out.
  const bool scheduled = orvoDelegate_->settings().EmailScheduleFlag;
  std::string message;
  if (operation == "SendSOEmail")
    message = scheduled ? "The email job has been scheduled in the server." : "The email has been sent successfully.";
  else if (operation == "PrintSOandEmailbyServer")
    message = scheduled ? "Print SO & E-mail' has been done successfully.\n(email job has been scheduled in the server)"
                        : "'Print SO & E-mail' has been done successfully.";
  else
    message = scheduled ? "'Print ALL & E-mail' has been done successfully.\n(email job has been scheduled in the server)"
                        : "'Print ALL & E-mail' has been done successfully.";
  AlertClass::displayAlert(self<ui::ViewController>(), 0, 1, soTitle(), message);
}

// Lists the PDFs in printing order. With orders 7 and 8, two copies and kPrintKindAll, the result
// is SO 7, SO 8, SO 7, SO 8 and then the card form: whole sets follow each other and the card
// comes once, at the end.
std::vector<std::string> LastSelectorViewController::documentUrls(int kind) const {
  const std::string folder = Util::getPdfUrl();
  // The card's file name comes from the order number itself, so printing only the card does not
  // depend on the names from CreateSOpdf.
  const std::string card = folder + "/CC" + orvoDelegate_->globalSO().orderNumber + ".pdf";
  if (kind == kPrintKindCC) return {card};
  std::vector<std::string> orders;
  for (const auto& so : sOrderNumberArray_) {
    // An SO whose file name the server did not give has no document to print.
    auto name = printFileNameDic_.find(so);
    // One missing name empties the whole list, so a set of orders is never printed in part.
    if (name == printFileNameDic_.end()) return {};
    orders.push_back(folder + "/SO" + server_values::urlPathEscaped(name->second) + ".pdf");
  }
  std::vector<std::string> out = orders;
  // The second set is copied from `orders` and not from `out`, because a vector must not insert a
  // range of its own elements.
  if (orvoDelegate_->settings().print2CopiesFlag) out.insert(out.end(), orders.begin(), orders.end());
  if (kind == kPrintKindAll) out.push_back(card);
  return out;
}

// The device print of a kind, on the next turn after the viewer is shown. However it ends,
// neither print-and-e-mail flag outlives it; a finished print is counted on the server, and
// the print-and-e-mail road goes on to the e-mail after a print or a cancel.
void LastSelectorViewController::startDevicePrint(int kind) {
  // The choice already lives in `kind`, so the flag can go before the print starts.
  if (kind == kPrintKindAll) printAllandEmailFlag_ = false;
  // The print can end after the screen is gone; the weak pointer then turns the callback into a
  // no-op.
  std::weak_ptr<LastSelectorViewController> weak = self<LastSelectorViewController>();
  printServerDocuments(*this, documentUrls(kind), ui::localizedString("Print SO"), [weak](PrintOutcome outcome) {
    auto s = weak.lock();
    if (!s) return;
    // Read before the next line clears the flag, otherwise the e-mail step would never follow.
    const bool thenEmail = s->printSoAndEmailFlag_;
    s->printSoAndEmailFlag_ = s->printAllandEmailFlag_ = false;
    if (outcome == PrintOutcome::Printed) s->setPrintCountInSOH();
    if (thenEmail && (outcome == PrintOutcome::Printed || outcome == PrintOutcome::Cancelled)) s->btn_eMailFunc();
  });
}

}  // namespace orvo
