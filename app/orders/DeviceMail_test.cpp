// The names the order e-mail puts before a full stop: a company or division whose name ends
// with a stop gives no doubled stop in the attachment's name or the body's sentence.
#include <gtest/gtest.h>

#include "app/orders/DeviceMail.h"

namespace orvo {
namespace {

TEST(DeviceMail, ANameBeforeAStopLosesTheStopsItEndsWith) {
  const struct {
    const char* name;
    const char* before;
  } cases[] = {
      {"Orvo Apparel Inc.", "Orvo Apparel Inc"},
      {"Orvo Apparel", "Orvo Apparel"},
      {"Orvo Co...", "Orvo Co"},
      {"A.B. Supply", "A.B. Supply"},
      {".", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(beforeStop(c.name), c.before);
    EXPECT_EQ((beforeStop(c.name) + ".pdf").find(".."), std::string::npos);
  }
}

}  // namespace
}  // namespace orvo
