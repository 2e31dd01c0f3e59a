// The back office's own check of what it is sent: each wrong value a bad answer could have
// smuggled into a later request is named; what the application sends on a good road is not.
#include "testing/backoffice/FieldForms.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace backoffice {
namespace {

TEST(FieldForms, EachKeysFormIsHeldAlsoInsideJsonFields) {
  struct Case {
    std::string key, value;
    bool wrong;
  };
  const std::vector<Case> cases = {
      {"customerCode", "C1003", false},
      {"customerCode", R"(["C1003"])", true},
      {"customerCode", R"({"c":1})", true},
      {"customerCode", "True", true},
      {"customerCode", "C10\n03", true},
      {"customerCode", std::string(1 << 20, 'C'), true},
      {"StoreCode", "(null)", true},
      {"StoreCode", "", false},
      {"PriceLevel", "3", false},
      {"PriceLevel", " ", false},
      {"PriceLevel", "1e400", true},
      {"OrderDiscountRate", "12.500000", false},
      {"OrderDiscountRate", "inf", true},
      {"OrderDiscountRate", std::string(309, '9'), true},
      {"OrderDiscountRate", "250.000000", true},
      {"OrderDiscountRate", "-50.000000", true},
      {"canceldate", "12/31/2026", false},
      {"canceldate", "13/45/2026", true},
      {"shipdate", R"({"d":1})", true},
      {"phone1", "555-0100", false},
      {"phone1", "1e+300", true},
      {"printFileName", "SO10001", false},
      {"printFileName", "../SO10001", true},
      {"customerPriority", "(null)", false},  // the header's own word for an option left off
      {"memo", "two\nlines", false},
      {"memo", "(null)", true},
      {"orderitems", R"([{"Barcode":"400000000002","Qty":"1"}])", false},
      {"orderitems", R"([{"Barcode":"{\"c\":1}","Qty":"1"}])", true},
      {"orderitems", R"([{"Style":["TS100"]}])", true},
      {"JsonSOHinfo", R"x({"CustomerCode":"(null)","StoreCode":"C1001-1"})x", true},
      {"jsonPickNo", "[\n  \"P26103\",\n  \"P26101\"\n]", false},
      {"jsonPickNo", R"(["P26103",["P1"]])", true},
      {"jsonPickNo", R"(["P26\n103"])", true},
      {"jsonPickNo", R"([""])", true},
      {"jsonPickNo", "P26103", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.value.substr(0, 40));
    EXPECT_EQ(!fieldViolations({{c.key, c.value}}).empty(), c.wrong);
  }
}

}  // namespace
}  // namespace backoffice
