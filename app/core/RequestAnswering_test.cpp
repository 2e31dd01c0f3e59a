// The rule of answering of every operation the application sends, listed from the table of
// answer forms (every operation the application calls) and from the back office's table of
// the operations it serves: each has exactly one rule, and no rule names an operation that
// nothing sends. (An operation a screen sends without a rule is not sent at all:
// ScreenRequest_test.)
#include "app/core/RequestAnswering.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/core/AnswerForms.h"
#include "testing/backoffice/Operations.h"

namespace orvo {
namespace {

TEST(RequestAnswering, EveryOperationTheApplicationSendsHasOneDeclaredRule) {
  std::map<std::string, int> declared;
  for (const auto& op : answeringTable()) ++declared[std::string(op.operation)];
  for (const auto& [operation, times] : declared) EXPECT_EQ(times, 1) << operation << " is declared twice";

  for (const auto& op : answer_forms::table()) EXPECT_TRUE(answeringOf(op.operation)) << op.operation;
  for (const auto& op : backoffice::operationTable()) EXPECT_TRUE(answeringOf(op.name)) << op.name;
  // A rule for an operation that is not called is a name written wrongly.
  for (const auto& op : answeringTable())
    EXPECT_NE(answer_forms::formsOf(op.operation), nullptr) << op.operation << " is not an operation the application calls";
}

}  // namespace
}  // namespace orvo
