// The save road of the manual customer form: the checks, the search for existing
// customers and the insert.
#include "app/core/AlertClass.h"
#include "app/core/AppException.h"
#include "app/core/AppNames.h"
#include "app/core/CoreScreens.h"
#include "app/core/JsonClass.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenRequest.h"
#include "app/customers/ManualViewController.h"
#include "app/customers/NewCustomerSupport.h"
#include "platform/foundation/Values.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Text.h"

namespace orvo {

using F = CustomerField;

namespace {

constexpr const char* kRequired = "Valid data is required on ";

// The answer's text under `key`, nothing when the answer lacks it.
std::optional<std::string> saveAnswerText(const RequestAnswer& a, const nlohmann::json& answer, const char* key) {
  // A missing value stays apart from an empty one: the caller gets nullopt for the first and can
  // choose its own fallback.
  const auto& v = a.value(answer, key);
  if (v.is_null()) return std::nullopt;
  return shownText(v);
}

}  // namespace

// Starts the save: checks the form, then asks the server for similar customers. The insert is not
// sent from here; it follows from the search's answer or from the return of the matches screen.
void ManualViewController::btn_saveNewCustomer() {
  // Blanks around a text are never sent, so a field of blanks only counts as empty.
  trimAllTextField();
  auto text = [this](F f) { return textField(f).text(); };
  struct Check {
    bool failed;
    int tag;
    std::string message;
  };
  // The order decides which alert is shown, since the loop below stops at the first failure: with
  // both Name and Phone 1 empty, the user hears of Name first. The tag also tells
  // yesAlertEnterText which field gets the cursor once the alert is answered.
  const Check checks[] = {
      {text(F::Code).empty(), kTagCode, std::string(kRequired) + "Customer Code."},
      {text(F::Name).empty(), kTagName, std::string(kRequired) + "Name."},
      {text(F::Address1).empty(), kTagAddress1, std::string(kRequired) + "Address 1."},
      {ui::utf16Length(text(F::Address1)) > 50, kTagAddress1, "Address1 must be less than 50 characters."},
      {ui::utf16Length(text(F::State)) > 3, kTagState, "State is limited to 3 words."},
      {text(F::Phone1).empty(), kTagPhone1, std::string(kRequired) + "Phone 1."},
  };
  for (const auto& c : checks)
    if (c.failed) {
      showFieldAlert(c.tag, c.message);
      return;
    }
  // This check raises its own alert, so a plain return is enough.
  if (!checkIllegalCharactersForCustomerCode()) return;
  dismissKeyboard();
  GetExistCustomerInfo();
}

void ManualViewController::GetExistCustomerInfo() {
  ScreenRequest r;
  r.operation = "GetExistCustomerInfo";
  r.requestMethod = "-[ManualViewController GetExistCustomerInfo]";
  r.answerMethod = "-[ManualViewController GetExistCustomerInfoResponseData:]";
  r.params = {{"code", textField(F::Code).text()},
              {"name", textField(F::Name).text()},
              {"address1", textField(F::Address1).text()},
              {"phone1", textField(F::Phone1).text()}};
  sendScreenRequest(*this, std::move(r), [this](const RequestAnswer& a) { GetExistCustomerInfoResponseData(a); });
}

void ManualViewController::GetExistCustomerInfoResponseData(const RequestAnswer& a) {
  const auto& answer = a.requireObject();
  if (!answer) return;
  // The value under "Response" is itself a text: either the word False or a second JSON document
  // that holds the list of matches.
  const std::string response = foundation::textValue(a.value(*answer, "Response"));
  // No similar customer was found, so the insert goes out at once without a question to the user.
  if (response == "False") {
    InsertNewCustomerForManual();
    return;
  }
  auto matches = JsonClass::getJSONobj(response);
  if (!matches) return;
  if (!matches->is_array()) throw AppException("NSInvalidArgumentException", "The existing customers are not a list");
  GlobalSO& so = orvoDelegate_->globalSO();
  // The list is replaced, not added to, so the matches of an earlier search do not show up again.
  so.existedCustomerArray = nlohmann::json::array();
  for (auto& m : *matches) so.existedCustomerArray.push_back(std::move(m));
  // The form stays below on the navigation stack with its fields filled, and viewDidAppear carries
  // on from there if the user chooses to create.
  if (auto* nav = navigationController()) nav->pushViewController(makeScreen("ExistedCustomerViewController"), true);
}

// Sends the insert from the texts now in the fields. It does not repeat the checks of
// btn_saveNewCustomer, so it relies on having been reached through them.
void ManualViewController::InsertNewCustomerForManual() {
  const GlobalSO& so = orvoDelegate_->globalSO();
  auto text = [this](F f) { return textField(f).text(); };
  ScreenRequest r;
  r.operation = "InsertNewCustomerForManual";
  r.requestMethod = "-[ManualViewController InsertNewCustomerForManual]";
  r.answerMethod = "-[ManualViewController InsertNewCustomerForManualResponseData:]";
  r.params = {{"divCode", so.divisionCode}, {"creator", so.loginID}};
  // Every field, in the order of the form, under the parameter its typing is held to.
  for (int i = 0; i < kCustomerFieldCount; ++i) {
    const F f = F(i);
    // With the sales rep option off its section is not shown, so the parameter still goes out but
    // empty, whatever the unseen field holds.
    const bool off = f == F::SalesRep1 && !orvoDelegate_->settings().isNewCustomerSalesRepOption;
    r.params.emplace_back(saveParamOf(f), off ? std::string() : text(f));
  }
  sendScreenRequest(*this, std::move(r),
                    [this](const RequestAnswer& a) { InsertNewCustomerForManualResponseData(a); });
}

void ManualViewController::InsertNewCustomerForManualResponseData(const RequestAnswer& a) {
  // An answer that is not JSON reads as a refusal without a reason.
  const nlohmann::json answer = a.requireObject().value_or(nlohmann::json::object());
  if (a.refused(answer)) {
    // A missing reason and an empty one end up alike here, and both get the general message.
    const std::string error = saveAnswerText(a, answer, "Error").value_or("");
    showFieldAlert(kTagCode, error.empty() ? std::string("The customer could not be saved.") : error);
    return;
  }
  // A success that names no customer opens no order: the form stays for Back or another try.
  std::string message;
  // When there is no id, the text for the alert comes back through message.
  const auto id = newCustomerId(a, answer, message);
  if (!id) {
    showFieldAlert(kTagCode, message);
    return;
  }
  // The answer's "Message" goes where the matches screen passes the price level of the picked
  // match; a missing one is passed on as nullopt.
  takeNewCustomer(*orvoDelegate_, *id, saveAnswerText(a, answer, "Message"));
  if (auto* nav = navigationController()) nav->pushViewController(makeScreen("OrderListView"), true);
}

// Finishes the save when the matches screen was left by its create button. The flag is lowered
// before the insert, so coming back later from the order list does not insert the customer a
// second time.
void ManualViewController::viewDidAppear(bool animated) {
  ui::ViewController::viewDidAppear(animated);
  Settings& settings = orvoDelegate_->settings();
  if (!settings.createNewCustomerFlag) return;
  settings.createNewCustomerFlag = false;
  InsertNewCustomerForManual();
}

}  // namespace orvo
