// Nothing the agent sends goes in clear or to a server it was not meant for, and nothing is
// taken from another: redirects to http or to another origin, and redirects that would turn
// a post into a GET, are not followed, and the post fails keeping what it carried; an http
// server address, from a job or from what is stored, is never used.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/net/HttpClient.h"
#include "testing/sdk/agent/AgentTestSupport.h"
#include "sdk/agent/UICKeyChainStore.h"
#include "sdk/agent/VexaConfiguration.h"
#include "sdk/agent/VexaMetrics.h"
#include "sdk/agent/VexaTransactionReceipt.h"
#include "testing/net/HttpTestServers.h"
#include "testing/services/ReadBack.h"

namespace kestra::agenttest {
namespace {

// A second management server on another origin ("localhost" and its own port) that the
// agent trusts as much as the first, and a plain http listener that must never hear a byte.
class TransportSecurity : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    other_ = std::make_unique<mdm::MdmServer>(testHome() / "certificates-other");
    ASSERT_TRUE(other_->ready());
    ASSERT_TRUE(other_->start());
    bundle_ = testHome() / "trusted-bundle.pem";
    {
      std::ofstream out(bundle_);
      for (const auto& ca : {server_->certificates().caCert, other_->certificates().caCert})
        out << std::ifstream(ca).rdbuf();
    }
    ASSERT_TRUE(VexaNetworkAction::setServer(server_->origin(), bundle_.string()));
  }
  void TearDown() override {
    other_->stop();
    AgentTest::TearDown();
    std::error_code ec;
    fs::remove(bundle_, ec);
  }
  std::string otherOrigin() const { return "https://localhost:" + std::to_string(other_->port()); }
  std::string clearAddress() const { return clear_.url(mdm::kCheckInPath); }

  std::unique_ptr<mdm::MdmServer> other_;
  net::testing::RawHttpServer clear_{"HTTP/1.1 200 OK\r\nContent-Length: 22\r\n\r\n{\"message\":\"Success\"}\n"};
  fs::path bundle_;
};

mdm::Answer redirect(int status, const std::string& location) {
  mdm::Answer a{status, "", "text/plain"};
  a.headers = {{"Location", location}};
  return a;
}

TEST_F(TransportSecurity, ACheckInIsNotFollowedToHttpNorWithItsBodyToAnotherOrigin) {
  struct Case {
    const char* name;
    int status;
    bool toClear;  // else to the other origin
    int code;
  };
  const Case cases[] = {
      {"307 to http", 307, true, net::kUrlErrorAppTransportSecurityRequiresSecureConnection},
      {"308 to http", 308, true, net::kUrlErrorAppTransportSecurityRequiresSecureConnection},
      {"307 to another host", 307, false, net::kUrlErrorBadServerResponse},
      {"308 to another host", 308, false, net::kUrlErrorBadServerResponse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every post to the check-in address gets the redirect (a check-in of the process's own
    // agent, left by another test, may come first).
    server_->setDefault(mdm::kCheckInPath,
                        redirect(c.status, c.toClear ? clearAddress() : otherOrigin() + mdm::kCheckInPath));
    const VexaPostResult result = checkIn();
    EXPECT_FALSE(result.success);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, c.code);
    EXPECT_TRUE(runMainUntil([&] { return recorder_->saw("Unable to check in"); }));
    EXPECT_FALSE(agent_->isCheckingIn());
    ASSERT_TRUE(settlePosts());
  }
  EXPECT_EQ(clear_.connections(), 0);
  EXPECT_EQ(other_->count(), 0u);
  // The payload stays cached for the next check-in, which the server takes.
  server_->setDefault(mdm::kCheckInPath, {200, R"({"message":"Success"})"});
  const VexaPostResult accepted = checkIn();
  EXPECT_TRUE(accepted.success);
}

// Every redirect a post can meet: the five statuses, each to the server's own origin and to
// the other one. Only a 307 or 308 on the same origin repeats the post; everything else
// fails it.
struct RedirectCase {
  std::string name;
  int status;
  bool sameOrigin;
  bool delivered() const { return sameOrigin && (status == 307 || status == 308); }
};

std::vector<RedirectCase> redirectCases() {
  std::vector<RedirectCase> cases;
  for (int status : {301, 302, 303, 307, 308})
    for (bool same : {true, false})
      cases.push_back({std::to_string(status) + (same ? " to the same origin" : " to another origin"), status, same});
  return cases;
}

class RedirectedPosts : public TransportSecurity {
 protected:
  void SetUp() override {
    TransportSecurity::SetUp();
    // Whatever the other origin would answer looks like success, and its job list would
    // change the check-in interval.
    other_->setDefault(mdm::kConfigurationPath, {200, R"([{"key":"mobileApp_checkInInterval","value":"900"}])"});
  }
  // Scripts `c` as the answer to the next post to `path`.
  void scriptRedirect(const RedirectCase& c, const std::string& path) {
    const std::string origin = c.sameOrigin ? server_->origin() : otherOrigin();
    server_->script(path, redirect(c.status, origin + path + "?moved=1"));
  }
  // Nothing reached the other origin or went in clear, and the server saw posts only (no post
  // turned into a GET).
  void expectNothingTakenElsewhere() {
    EXPECT_EQ(other_->count(), 0u);
    EXPECT_EQ(clear_.connections(), 0);
    for (const auto& r : server_->requests()) {
      if (r.path != mdm::kPublicAddressPath) {
        EXPECT_EQ(r.method, "POST") << r.path;
      }
    }
  }
  // Lets the next check-in go out as if the interval had passed.
  void forgetLastCheckIn() { UICKeyChainStore::sharedStore().removeItemForKey(std::string("OKTVEXA_LAST_CHECK_IN_TIME")); }
};

TEST_F(RedirectedPosts, ACheckInRedirectedAnywhereButByA307Or308HomeFailsAndSaysWhy) {
  for (const auto& c : redirectCases()) {
    SCOPED_TRACE(c.name);
    forgetLastCheckIn();
    scriptRedirect(c, mdm::kCheckInPath);
    const size_t before = server_->count(mdm::kCheckInPath);
    const VexaPostResult result = checkIn();
    ASSERT_TRUE(settlePosts());
    EXPECT_EQ(result.success, c.delivered());
    if (c.delivered()) {
      EXPECT_EQ(server_->count(mdm::kCheckInPath), before + 2);
      continue;
    }
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, net::kUrlErrorBadServerResponse);
    // The reason names the redirect: a status that would turn the post into a GET, or the
    // other origin a 307/308 pointed to.
    const std::string why = c.status < 307 ? "HTTP " + std::to_string(c.status) : "another origin";
    EXPECT_NE(result.error->text.find(why), std::string::npos) << result.error->text;
    EXPECT_TRUE(runMainUntil([&] { return recorder_->saw("Unable to check in"); }));
    EXPECT_EQ(server_->count(mdm::kCheckInPath), before + 1);
    // The next check-in goes to the server itself, which takes it.
    forgetLastCheckIn();
    EXPECT_TRUE(checkIn().success);
    ASSERT_TRUE(settlePosts());
  }
  expectNothingTakenElsewhere();
}

TEST_F(RedirectedPosts, AConfigurationRequestTakesNoJobListFromElsewhere) {
  const int64_t interval = agent_->getCheckInInterval();
  auto handed = std::make_shared<std::atomic<int>>(0);
  agent_->setConfigJobsHandler([handed](const nlohmann::json&) { ++*handed; });
  for (const auto& c : redirectCases()) {
    SCOPED_TRACE(c.name);
    scriptRedirect(c, mdm::kConfigurationPath);
    // A request's operation may end after its answer came: one still queued would have this
    // case's request answered unsent.
    ASSERT_TRUE(runMainUntil([&] { return !agent_->configRequestQueued(); }));
    Outcome config;
    agent_->configCheckinWithCompletion(config.completion());
    ASSERT_TRUE(runMainUntil([&] { return config.done.load(); }));
    ASSERT_TRUE(settlePosts());
    EXPECT_EQ(config.result.success, c.delivered());
    if (!c.delivered()) {
      ASSERT_TRUE(config.result.error);
      EXPECT_EQ(config.result.error->code, net::kUrlErrorBadServerResponse);
    }
    EXPECT_FALSE(agent_->isCheckingIn());
  }
  EXPECT_EQ(handed->load(), 0);
  EXPECT_EQ(agent_->getCheckInInterval(), interval);
  expectNothingTakenElsewhere();
}

TEST_F(RedirectedPosts, MetricCountsStayUntilTheServerItselfTookThem) {
  VexaMetrics scan("Scan", "Ok");
  agent_->addMetric(scan);
  for (const auto& c : redirectCases()) {
    SCOPED_TRACE(c.name);
    scan.setNumeratorCount(5);
    scan.setDenominatorCount(7);
    forgetLastCheckIn();
    scriptRedirect(c, mdm::kMetricPath);
    const size_t before = server_->count(mdm::kMetricPath);
    ASSERT_TRUE(checkIn().success);
    ASSERT_TRUE(server_->waitFor(mdm::kMetricPath, before + (c.delivered() ? 2 : 1)));
    ASSERT_TRUE(settlePosts());
    EXPECT_EQ(scan.numeratorCount(), c.delivered() ? 0 : 5);
    EXPECT_EQ(scan.denominatorCount(), c.delivered() ? 0 : 7);
  }
  agent_->removeMetric(scan);
  expectNothingTakenElsewhere();
}

TEST_F(RedirectedPosts, ALogFileStaysUntilTheServerItselfTookIt) {
  agent_->setEnableLogging(true);
  const fs::path folder = VexaInternalLogger::docFolderPath();
  for (const auto& c : redirectCases()) {
    SCOPED_TRACE(c.name);
    VexaLog("a line for the server");
    std::string day;
    for (const auto& entry : fs::directory_iterator(folder)) day = entry.path().filename().string();
    ASSERT_FALSE(day.empty());
    scriptRedirect(c, mdm::kLogPath);
    const size_t before = server_->count(mdm::kLogPath);
    VexaInternalLogger::shared().uploadFile(day);
    ASSERT_TRUE(server_->waitFor(mdm::kLogPath, before + 1));
    ASSERT_TRUE(settlePosts());
    const std::string text = readback::readFile(folder / day).value_or("");
    if (c.delivered()) {
      EXPECT_EQ(text.find("a line for the server"), std::string::npos);
    } else {
      EXPECT_NE(text.find("a line for the server"), std::string::npos);
      EXPECT_NE(text.find("Unable to upload log: " + day + " (The server"), std::string::npos) << text;
    }
    if (c.delivered()) continue;
    // The next upload to the server itself takes the file.
    VexaInternalLogger::shared().uploadFile(day);
    ASSERT_TRUE(server_->waitFor(mdm::kLogPath, before + 2));
    ASSERT_TRUE(settlePosts());
  }
  agent_->setEnableLogging(false);
  expectNothingTakenElsewhere();
}

TEST_F(TransportSecurity, ARedirectOnTheSameOriginIsFollowedWithItsBody) {
  server_->script(mdm::kCheckInPath, redirect(307, server_->origin() + mdm::kCheckInPath + "?again=1"));
  const VexaPostResult result = checkIn();
  EXPECT_TRUE(result.success);
  const auto requests = server_->requests(mdm::kCheckInPath);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, requests[1].body);
}

TEST_F(TransportSecurity, AReceiptRedirectedToHttpIsNeverSentInClear) {
  server_->script(mdm::kCheckInPath, redirect(307, clearAddress()));
  VexaTransactionReceipt receipt;
  receipt.primaryAccountNumber = "4111111111111111";
  agent_->uploadTransactionReceipt(receipt);
  ASSERT_TRUE(server_->waitFor(mdm::kCheckInPath, 1));
  ASSERT_TRUE(settlePosts());
  EXPECT_EQ(clear_.connections(), 0);
}

TEST_F(TransportSecurity, AnHttpCheckInAddressFromAJobIsRefusedAndTheOldOneStays) {
  const std::string kept = server_->origin() + mdm::kCheckInPath;
  UICKeyChainStore::sharedStore().setString(kept, std::string("checkInServer"));
  auto reports = std::make_shared<RecordedReports>();
  auto runner = std::make_unique<VexaConfiguration>(agent_, [] { return nullptr; });
  runner->setDelegate(reports);
  runner->addConfigJobs(nlohmann::json::array({{{"key", "mobileApp_checkInServer"}, {"value", clearAddress()}}}));
  ASSERT_TRUE(advanceUntil([&] { return !reports->all().empty(); }, std::chrono::seconds(1)));
  const auto config = reports->all()[0].begin().value()["configs"][0];
  EXPECT_EQ(config["success"], "false");
  EXPECT_EQ(UICKeyChainStore::sharedStore().stringForKey(std::string("checkInServer")), kept);
  EXPECT_TRUE(runMainUntil([&] { return recorder_->saw(kVexaInsecureServerRefused); }));
  // The check-in that ends the batch goes to the address in force.
  ASSERT_TRUE(advanceUntil([&] { return server_->count(mdm::kCheckInPath) >= 1 && !agent_->isCheckingIn(); },
                           std::chrono::seconds(1)));
  runner.reset();
  ASSERT_TRUE(settlePosts());
  EXPECT_EQ(clear_.connections(), 0);
}

TEST_F(TransportSecurity, AnHttpAddressFromAnyOtherSourceIsNotUsed) {
  // Stored before addresses were checked where they are set.
  UICKeyChainStore::sharedStore().setString(clearAddress(), std::string("checkInServer"));
  EXPECT_EQ(VexaNetworkAction::checkInAddress(), server_->origin() + mdm::kCheckInPath);
  EXPECT_TRUE(checkIn().success);
  EXPECT_EQ(server_->count(mdm::kCheckInPath), 1u);

  // An origin given in clear leaves the one in force.
  EXPECT_FALSE(VexaNetworkAction::setServer("http://127.0.0.1:" + std::to_string(clear_.port()), ""));
  EXPECT_EQ(VexaNetworkAction::origin(), server_->origin());

  // A caller's own http address: refused, nothing sent.
  std::atomic<bool> done{false};
  VexaPostResult refused;
  VexaNetworkAction::postJSON(nlohmann::json{{"serviceType", "set_tags"}}, clearAddress(), [&](const VexaPostResult& r) {
    refused = r;
    done = true;
  });
  ASSERT_TRUE(runMainUntil([&] { return done.load(); }));
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code, net::kUrlErrorAppTransportSecurityRequiresSecureConnection);
  EXPECT_EQ(clear_.connections(), 0);
}

}  // namespace
}  // namespace kestra::agenttest
