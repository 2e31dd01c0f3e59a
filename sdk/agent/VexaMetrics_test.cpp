// Metrics: their keys, counters and the upload that subtracts only what the server took.

#include <gtest/gtest.h>

#include "platform/foundation/DateFormat.h"
#include "testing/sdk/agent/AgentTestSupport.h"
#include "sdk/agent/VexaIdentifier.h"
#include "sdk/agent/VexaMetrics.h"

namespace kestra::agenttest {
namespace {

// The table checks the keys alone; the part after it checks what they mean for the counts, with
// two metrics that differ only in category.
TEST_F(AgentTest, MetricKeysAreLowerCaseWithoutBlanksAndShareTheDenominator) {
  struct Case {
    const char* name;
    const char* category;
    const char* numerator;
    const char* denominator;
  };
  const Case cases[] = {{"Scan", "Ok", "scan_ok", "scan"},
                        {"Scan", "Fail", "scan_fail", "scan"},
                        {"Card Read", "Ok", "cardread_ok", "cardread"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.numerator);
    VexaMetrics m(c.name, c.category);
    EXPECT_EQ(m.numeratorKey(), c.numerator);
    EXPECT_EQ(m.denominatorKey(), c.denominator);
  }
  VexaMetrics ok("Scan", "Ok"), fail("Scan", "Fail");
  ok.addDenominatorCount(3);
  // Three added through one metric are seen through the other, as both use the key "scan"; the
  // numerators "scan_ok" and "scan_fail" stay apart.
  EXPECT_EQ(fail.denominatorCount(), 3);
  ok.addNumeratorCount(2);
  EXPECT_EQ(fail.numeratorCount(), 0);
  // Reads the stored object directly, which pins the key layout that counts from an earlier run
  // depend on.
  const auto store = foundation::UserDefaults::standard().objectForKey("VexaMetrics");
  EXPECT_EQ(store["scan_ok"], 2);
  EXPECT_EQ(store["scan"], 3);
}

TEST_F(AgentTest, MetricsAreSubtractedOnlyAfterTheServerTookThem) {
  VexaMetrics scan("Scan", "Ok");
  scan.setNumeratorCount(5);
  scan.setDenominatorCount(7);
  agent_->addMetric(scan);
  // Registering the same metric again must not add a second entry, or its counts would be uploaded
  // twice.
  agent_->addMetric(scan);
  EXPECT_EQ(foundation::UserDefaults::standard().objectForKey("OKTVEXA_METRIC_OBJECTS").size(), 1u);

  // Refused: nothing changes.
  server_->script(mdm::kMetricPath, {500, R"({"message":"later"})"});
  // The check-in itself succeeds although the metric upload is answered with 500; the two outcomes
  // are independent.
  ASSERT_TRUE(checkIn().success);
  ASSERT_TRUE(server_->waitFor(mdm::kMetricPath, 1));
  const auto body = *server_->requests(mdm::kMetricPath)[0].json;
  EXPECT_EQ(body["metric"], "Scan");
  EXPECT_EQ(body["metricCategory"], "Ok");
  EXPECT_EQ(body["numerator"], 5);
  EXPECT_EQ(body["denominator"], 7);
  EXPECT_EQ(body["interval"], 1440);
  EXPECT_EQ(body["serial"], VexaIdentifier::getUUID());
  EXPECT_EQ(body["manufacturer"], "Apple");
  EXPECT_EQ(body["bundle"], "com.orvo.OrvoMobile");
  EXPECT_TRUE(foundation::parseIsoDate(body["dateTime"].get<std::string>()).has_value()) << body["dateTime"];
  // Without this wait, unchanged counters could simply mean that the refusal had not been handled
  // yet.
  ASSERT_TRUE(settlePosts());
  EXPECT_EQ(scan.numeratorCount(), 5);
  EXPECT_EQ(scan.denominatorCount(), 7);

  // Taken while the host counts two more: those two stay. (The answer waits until they
  // are counted.)
  mdm::Answer taken{200, "{}"};
  // The gate holds the answer back, which fixes the order: request sent with 5 and 7, two more
  // counted, then the answer taken.
  taken.heldBy = std::make_shared<mdm::AnswerGate>();
  server_->script(mdm::kMetricPath, taken);
  ASSERT_TRUE(checkIn().success);
  ASSERT_TRUE(server_->waitFor(mdm::kMetricPath, 2));
  scan.addNumeratorCount(2);
  taken.heldBy->open();
  // The denominator reaching 0 (7 - 7) shows that the subtraction ran. Both counters change in one
  // write, so the numerator is final too: 5 + 2 - 5 = 2.
  ASSERT_TRUE(runMainUntil([&] { return scan.denominatorCount() == 0; }));
  EXPECT_EQ(scan.numeratorCount(), 2);

  agent_->removeMetric(scan);
  EXPECT_TRUE(foundation::UserDefaults::standard().objectForKey("OKTVEXA_METRIC_OBJECTS").empty());
}

// Stands for a reset between upload and answer: 4 and 9 were sent, only 1 and 1 are left, and both
// stop at 0.
TEST_F(AgentTest, ACountResetMeanwhileNeverGoesNegative) {
  VexaMetrics m("Swipe", "Ok");
  m.setNumeratorCount(1);
  m.setDenominatorCount(1);
  m.subtractUploaded(4, 9);
  EXPECT_EQ(m.numeratorCount(), 0);
  EXPECT_EQ(m.denominatorCount(), 0);
  // Counts past 32 bits are subtracted exactly.
  m.setNumeratorCount(int64_t{1} << 40);
  // Leaves 3 only if the amounts stay 64 bits wide through the store and back; a narrower type
  // would lose the high bit.
  m.subtractUploaded((int64_t{1} << 40) - 3, 0);
  EXPECT_EQ(m.numeratorCount(), 3);
}

}  // namespace
}  // namespace kestra::agenttest
