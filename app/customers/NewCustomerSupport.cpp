/*
 * Supplies the new-customer screens with their code checks, badge parsing, order update and bar
 * buttons. The text helpers work only on what they are given, while takeNewCustomer writes to the
 * application's shared order and logoutFrom resets the application's state before closing the
 * screen. A logout tap runs from logoutBarButton to askLogout and, on "Yes", to logoutFrom.
 */
#include "app/customers/NewCustomerSupport.h"

#include <cctype>
#include <cstring>
#include <nlohmann/json.hpp>

#include "app/core/AlertClass.h"
#include "app/core/AppNames.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenSupport.h"
#include "app/core/ServerValues.h"
#include "platform/foundation/CaseFold.h"
#include "platform/foundation/Values.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Text.h"

namespace orvo {

std::optional<std::string> customerCodeProblem(const std::string& code) {
  if (ui::utf16Length(code) > kCustomerCodeMaxLength) return std::string(kCustomerCodeTooLong);
  // strchr also finds the terminating zero of the list, so a zero byte has to be refused
  // separately. The test goes byte by byte: both UTF-8 bytes of "É" are outside the list, so the
  // letter is invalid.
  for (char c : code)
    if (c == '\0' || !std::strchr(kCustomerCodeCharacters, c)) return std::string(kCustomerCodeInvalid);
  return std::nullopt;
}

bool upperCaseCodeEdit(ui::TextField& field, ui::Range range, const std::string& replacement) {
  if (!foundation::holdsLowerCaseLetter(replacement)) return true;
  // The range counts UTF-16 units, not bytes. Typing "b" at the end of "A" sets "AB" here, and
  // returning false keeps the field from inserting the "b" a second time.
  field.setText(ui::replacingUtf16Range(field.text(), range, foundation::upperCased(replacement)));
  return false;
}

std::string trimBlanks(const std::string& text) {
  const char* ws = " \t";
  size_t b = text.find_first_not_of(ws);
  // Text of blanks only ends here, because substr would throw on npos. For "  A B " the first kept
  // index is 2 and the last is 4, giving the 3 characters "A B".
  if (b == std::string::npos) return {};
  return text.substr(b, text.find_last_not_of(ws) - b + 1);
}

namespace {

// Keeps empty pieces and returns at least one, so back() is valid even for empty text: "a", TAB,
// TAB, "b" gives "a", "" and "b". The separator must not be empty, or the loop would not advance.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + separator.size())
    out.push_back(text.substr(from, at - from));
  out.push_back(text.substr(from));
  return out;
}

}  // namespace

std::optional<BadgeRecord> parseBadge(const std::string& text) {
  const auto fields = split(split(text, "     ").back(), "\t");
  // Guards the indexes up to 16 used below; further fields are ignored. A full record followed by
  // five blanks fails, since its last record is empty and counts as one field.
  if (fields.size() < kBadgeFieldCount) return std::nullopt;
  BadgeRecord r;
  r.customerCode = fields[5];
  r.name = fields[5];
  r.address1 = fields[7];
  r.city = fields[10];
  r.state = fields[11];
  r.zip = fields[12];
  r.email1 = fields[4];
  r.phone1 = fields[14];
  r.phone2 = fields[15];
  r.contact1 = fields[2] + " " + fields[3];
  r.memo = "[" + fields[1] + "]" + fields[16];
  return r;
}

std::optional<std::string> newCustomerId(const RequestAnswer& a, const nlohmann::json& answer, std::string& message) {
  const nlohmann::json& id = a.value(answer, "Id");
  if (auto text = server_values::idText(id)) return text;
  // Written only on failure; "none" tells a missing key from a value that cannot be used as an id.
  message = "The server gave the new customer no Id that can be read (" +
            (answer.contains("Id") ? server_values::shown(id) : std::string("none")) +
            "). The customer may have been saved: please look it up before entering it again.";
  return std::nullopt;
}

void takeNewCustomer(OrvoMobileAppDelegate& app, const std::string& code, const std::optional<std::string>& level) {
  GlobalSO& so = app.globalSO();
  so.customerID = code;
  so.storeID = code;
  // Departure: an empty "Message" gives level "1" as a missing one does, where the behaviour
  // handed down took the empty text, a level no price request can use.
  if (so.fixedPriceLevel == "AUTO")
    so.priceLevel = level && !level->empty() ? *level : std::string("1");
  else
    so.priceLevel = so.fixedPriceLevel;
  // A setting of 0 leaves the order's present rate alone: a rate of 7 stays 7.
  const double fromServer = app.settings().showOrderDiscountRateFromServer;
  if (fromServer > 0) so.orderDiscountRate = fromServer;
}

void logoutFrom(ui::ViewController& screen) {
  OrvoMobileAppDelegate::shared()->initFlag();
  if (auto* nav = screen.navigationController())
    nav->dismissViewControllerAnimated(true);
  else
    screen.dismissViewControllerAnimated(true);
}

void askLogout(ui::ViewController& screen) {
  std::weak_ptr<ui::ViewController> weak = screen.self<ui::ViewController>();
  AlertClass::AlertView(screen, 0, 2, kAppAlertTitle, "Do you wish to logout?",
                        [weak] {
                          if (auto s = weak.lock()) logoutFrom(*s);
                        },
                        Answer::changesNothing());
}

std::shared_ptr<ui::BarButtonItem> logoutBarButton(ui::ViewController& screen) {
  std::weak_ptr<ui::ViewController> weak = screen.self<ui::ViewController>();
  // The screen may own this button, so a strong pointer here would keep both alive in a cycle.
  return barImageButton("unlock.png", "Logout", [weak] {
    if (auto s = weak.lock()) askLogout(*s);
  });
}

std::shared_ptr<ui::BarButtonItem> backBarButton(std::function<void()> action) {
  return ui::BarButtonItem::withTitle(ui::localizedString("Back"), ui::BarButtonItemStyle::Plain,
                                      [action = std::move(action)](ui::BarButtonItem&) { action(); });
}

}  // namespace orvo
