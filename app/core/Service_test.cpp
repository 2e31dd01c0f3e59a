// Server requests over real HTTP on loopback against the back-office test server, read
// as the screens read them.
#include "app/core/Service.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/core/AlertClass.h"
#include "testing/app/AppTestSupport.h"
#include "app/core/JsonClass.h"
#include "app/core/SoapEnvelope.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/core/Util.h"
#include "platform/foundation/Values.h"
#include "testing/net/HttpTestServers.h"
#include "testing/backoffice/BackOfficeServer.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;

// A screen with one request pair, written the way the application's screens write theirs.
class ProbeScreen : public ui::ViewController {
 public:
  ProbeScreen() : ui::ViewController("ProbeScreen") {}

  // Follows the order a screen uses: indicator and viewer up first, then the request. The service
  // is a local variable, and the pending request keeps it alive after this method returns.
  void request(const std::string& op, const std::vector<SoapParam>& params) {
    auto* app = OrvoMobileAppDelegate::shared();
    try {
      app->networkActivityStarted();
      app->showActivityViewer(op);
      // A strong pointer in the callbacks would keep the screen alive for as long as the request
      // is in flight, and the test of a vanished screen could not work.
      std::weak_ptr<ProbeScreen> weak = self<ProbeScreen>();
      auto service = Service::create(
          self<ProbeScreen>(),
          [weak, op](const ServiceAnswer& a) {
            if (auto s = weak.lock()) s->responseData(op, a.data);
          },
          [weak](const ServiceFailure& f) {
            if (auto s = weak.lock()) s->errorResponseData(f);
          });
      // The body is a SOAP envelope, not JSON. With the default of true, onComplete() would try to
      // parse the XML and raise an "ERROR" alert on each answer.
      service->setIsJson(false);
      service->sendSoapRequestWithStringUrl(Util::getServerInfo(), soapEnvelope(op, params), op);
    } catch (const std::exception& e) {
      // Reached when building the address or the envelope throws; the send method turns its own
      // std::exceptions into didFail.
      app->hideActivityViewer();
      AlertClass::exceptionAlert(self<ProbeScreen>(), "-[ProbeScreen request]", e);
    }
  }

  // Unwraps the answer in two steps: parseXmlData() takes the operation's result out of the
  // envelope, then getJSONobj() parses that text. An exception in either becomes an alert, and the
  // clean-up below still runs.
  void responseData(const std::string& op, const std::string& data) {
    auto* app = OrvoMobileAppDelegate::shared();
    try {
      answer = JsonClass::getJSONobj(app->parseXmlData(data, op));
      // Only an object whose "Response" is not "True" is announced here, using the server's own
      // "Message". A missing or non-object answer skips this check.
      if (answer && answer->is_object() && foundation::textForKey(*answer, "Response") != "True")
        AlertClass::displayAlert(self<ProbeScreen>(), 0, 1, "Orvo Mobile",
                                 foundation::textForKey(*answer, "Message"));
    } catch (const std::exception& e) {
      AlertClass::exceptionAlert(self<ProbeScreen>(), "-[ProbeScreen responseData:]", e);
    }
    app->hideActivityViewer();
    app->networkActivityStopped();
    // Counted last, so once settle() sees it the viewer and the indicator have already been dealt
    // with.
    ++finished;
  }

  // Keeps a copy for the test, then hands the failure to the application, which words the alert.
  // `finished` stays untouched, so a test can tell a failure from an answer.
  void errorResponseData(const ServiceFailure& f) {
    failures.push_back(f);
    OrvoMobileAppDelegate::shared()->errorResponseData(f);
  }

  std::optional<nlohmann::json> answer;
  int finished = 0;
  std::vector<ServiceFailure> failures;
};

// Runs a launched application against a local back-office server, with a ProbeScreen on the
// navigation stack. Each test makes a request through the probe, waits with settle() and then
// looks at what the server received and what the user was shown.
class ServiceTest : public ::testing::Test {
 protected:
  // The order matters: the port is known only once the server has started, and the address is
  // stored before the application launches.
  void SetUp() override {
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(app.fresh.defaults().setString(defaults::serverIP, "127.0.0.1").inForce());
    EXPECT_TRUE(app.fresh.defaults().setString(defaults::serverPort, std::to_string(server.port())).inForce());
    app.launch();
    probe = std::make_shared<ProbeScreen>();
    // The stack now owns the probe as well as the fixture, so both must let go before the screen
    // can die.
    app.delegate->navigationController->pushViewController(probe, false);
  }
  // A request that a test left held is released before the server is stopped.
  void TearDown() override {
    server.releaseHeld();
    server.stop();
  }
  // Waits until the request has ended one way or another.
  bool settle() {
    // The comma expression drains the remaining work and yields true. If the wait fails, && skips
    // the drain and the result is false.
    return app.runUntil([&] { return probe->finished > 0 || !probe->failures.empty(); }) &&
           (app.drain(), true);
  }
  std::vector<std::pair<std::string, std::string>> shown() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& a : app.alerts()) out.emplace_back(a.title, a.message);
    return out;
  }

  // Declared first, so the manual clock is in place before the server and the harness are built
  // and outlives both of them.
  foundation::ScopedManualClock clock;
  backoffice::BackOfficeServer server;
  test_support::AppHarness app;
  std::shared_ptr<ProbeScreen> probe;
};

// Checks the request from both sides: the raw body for its escaping, and the parameters as the
// server decoded them for order and value.
TEST_F(ServiceTest, RequestCarriesTheSoapHeadersAndEscapedValuesInOrder) {
  // The password holds characters that XML reserves, the device name an apostrophe, and the last
  // value is empty; an empty parameter must still arrive and be counted.
  const std::vector<SoapParam> params = {
      {"userName", "picker"},  {"password", "p&<ck>"},         {"uuid", "U-1"},
      {"device_version", "x86_64 (iOS 9.3)"}, {"device_name", "Ann's pod"}, {"orvomobile_version", "1.0"},
      {"division", "01"},      {"clientIp", ""}};
  probe->request("AuthenticateUser", params);
  // The answer has not been processed yet, so the viewer put up by request() must still be there.
  EXPECT_TRUE(app.delegate->isActivityViewerShown());
  ASSERT_TRUE(settle());

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.path, "/Webservice/OrvoMobileWebService.asmx");
  EXPECT_EQ(r.soapAction, "http://tempuri.org/AuthenticateUser");
  EXPECT_EQ(r.contentType, "text/xml; charset=utf-8");
  // The length has to count the bytes of the escaped envelope, not of the values as they were
  // passed in.
  EXPECT_EQ(r.contentLength, std::to_string(r.body.size()));
  EXPECT_NE(r.body.find("<password>p&amp;&lt;ck&gt;</password>"), std::string::npos);
  // A fatal check, because the loop below indexes r.params by the size of the list that was sent.
  ASSERT_EQ(r.params.size(), params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    EXPECT_EQ(r.params[i].first, params[i].name);
    EXPECT_EQ(r.params[i].second, params[i].value);
  }
  ASSERT_TRUE(probe->answer);
  EXPECT_EQ((*probe->answer)["Response"], "True");
  EXPECT_EQ((*probe->answer)["Id"], "0");
  EXPECT_TRUE(app.alerts().empty());
  EXPECT_FALSE(app.delegate->isActivityViewerShown());
  EXPECT_FALSE(ui::Application::shared().isNetworkActivityIndicatorVisible());
}

// The literal "pick\x01" "er" is split because a hex escape takes in every hex digit that follows:
// unsplit, it would be read as \x01e and then r.
TEST_F(ServiceTest, ValuesWithControlCharactersAndCarriageReturnsAreAccepted) {
  // XML 1.0 cannot carry 0x01 at all; it is left out rather than turning the request into
  // a SOAP fault. A carriage return arrives as a carriage return.
  probe->request("AuthenticateUser", {{"userName", "pick\x01" "er"}, {"password", "line1\r\nline2\r"},
                                      {"uuid", "U-1"}, {"device_version", "x"}, {"device_name", "pod\x1f"},
                                      {"orvomobile_version", "1.0"}, {"division", "01"}, {"clientIp", ""}});
  ASSERT_TRUE(settle());
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].status, 200);
  ASSERT_EQ(requests[0].params.size(), 8u);
  EXPECT_EQ(requests[0].params[0].second, "picker");
  // An XML parser turns a raw CR LF, or a lone CR, into LF. Getting both carriage returns back
  // shows they were not sent raw.
  EXPECT_EQ(requests[0].params[1].second, "line1\r\nline2\r");
  EXPECT_EQ(requests[0].params[4].second, "pod");
  EXPECT_TRUE(probe->failures.empty());
  EXPECT_EQ(probe->finished, 1);
}

// Runs one table of faults through the same operation and compares the alerts, in order, with
// those expected. Whatever the fault, the activity viewer must be gone at the end.
TEST_F(ServiceTest, FailuresReachTheUserAsWordedAndTheViewerGoes) {
  // The second alert of the malformed XML case: parseXmlData() reports its own error first, then
  // the parse of the missing text throws and responseData() reports that.
  const std::string nilText = AlertClass::exceptionMessage(
      "-[ProbeScreen responseData:]", "NSInvalidArgumentException", "data parameter is nil");
  struct Case {
    // The HTTP 500 check in the loop picks its case by this text, so renaming that case would
    // silently skip the check.
    const char* name;
    std::function<void()> arrange;
    // May be null. It runs after the request is made and before settle(), for a case that has to
    // act while the server holds the request.
    std::function<void()> whileInFlight;
    // Title and message of each alert. An empty message means that some text must be shown but its
    // wording is not compared.
    std::vector<std::pair<std::string, std::string>> alerts;
  };
  const std::vector<Case> cases = {
      {"time-out",
       [&] { server.setFault("GetMethods", backoffice::Fault::held()); },
       [&] {
         ASSERT_TRUE(app.runUntil([&] { return server.heldCount() == 1; }));
         // GetMethods is in neither list of timeoutFor(), so its time-out is the default 10 s
         // given here. The request must be held at the server before the wait starts.
         ASSERT_TRUE(app.outwaitHeldRequest(10s, [&] { return probe->finished > 0 || !probe->failures.empty(); }));
       },
       {{"OrvoMobile", net::urlError(net::kUrlErrorTimedOut).text + "\nPlease try it again."}}},
      {"refused connection",
       [&] { EXPECT_TRUE(app.fresh.defaults().setString(defaults::serverPort, std::to_string(net::testing::closedPort())).inForce()); },
       nullptr,
       {{"OrvoMobile", net::urlError(net::kUrlErrorCannotConnectToHost).text + "\nPlease check your Server IP."}}},
      {"HTTP 500 page",
       [&] { server.setFault("GetMethods", backoffice::Fault::serverError()); },
       nullptr,
       {{"OrvoMobile", "Webservice Server Error : 500\n Please check your server."}}},
      {"malformed XML",
       [&] { server.setFault("GetMethods", backoffice::Fault::badXml()); },
       nullptr,
       {{"Error", AlertClass::exceptionMessage("-[OrvoMobileAppDelegate parseXmlData:funcName:]",
                                               "NSRangeException",
                                               "element GetMethodsResult not found in GetMethodsResponse")},
        {"Error", nilText}}},
      {"malformed JSON",
       [&] { server.setFault("GetMethods", backoffice::Fault::badJson()); },
       nullptr,
       {{"JSON Error", ""}}},
      {"no server stored",
       [&] {
         EXPECT_TRUE(app.fresh.defaults().removeObjectForKey(defaults::serverIP).inForce());
         EXPECT_TRUE(app.fresh.defaults().removeObjectForKey(defaults::serverPort).inForce());
       },
       nullptr,
       {{"OrvoMobile", ""}}},
      {"Response other than True",
       [&] { server.setFault("GetMethods", backoffice::Fault::responseValue("False")); },
       nullptr,
       {{"Orvo Mobile", ""}}},
  };
  // All cases share one fixture, so each turn first restores the faults, the server address and
  // the probe's counters that an earlier case changed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearFaults();
    EXPECT_TRUE(app.fresh.defaults().setString(defaults::serverIP, "127.0.0.1").inForce());
    EXPECT_TRUE(app.fresh.defaults().setString(defaults::serverPort, std::to_string(server.port())).inForce());
    // Left over from the previous case, either of these would make settle() return before the new
    // request has ended.
    probe->finished = 0;
    probe->failures.clear();
    // Has to follow the restored address, because two of the cases replace or remove it.
    c.arrange();
    probe->request("GetMethods", {});
    if (c.whileInFlight) c.whileInFlight();
    ASSERT_TRUE(settle());
    app.drain();
    // An HTTP error reaches the screen once, as the failure; the error page is not an answer.
    if (std::string(c.name) == "HTTP 500 page") {
      EXPECT_EQ(probe->failures.size(), 1u);
      EXPECT_EQ(probe->finished, 0);
    }
    auto got = shown();
    // Fatal, since the loop below reads c.alerts at the same index as `got`.
    ASSERT_EQ(got.size(), c.alerts.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.alerts[i].first);
      if (!c.alerts[i].second.empty()) {
        EXPECT_EQ(got[i].second, c.alerts[i].second);
      } else {
        EXPECT_FALSE(got[i].second.empty());
      }
    }
    EXPECT_FALSE(app.delegate->isActivityViewerShown());
    EXPECT_EQ(app.delegate->ovController()->view().superview(), nullptr);
    // Otherwise the next case would count these alerts with its own.
    app.dismissAlerts();
    // Lets go of the request that the time-out case left held.
    server.releaseHeld();
  }
}

// Neither callback can reach the screen here, so taking the viewer down falls to the
// expired-target branch of Service::onComplete().
TEST_F(ServiceTest, AnAnswerForAScreenThatIsGoneStillTakesTheViewerDown) {
  server.setFault("GetMethods", backoffice::Fault::held());
  probe->request("GetMethods", {});
  // The screen may be dropped only once the request is at the server; otherwise the test would not
  // cover an answer that is still pending.
  ASSERT_TRUE(app.runUntil([&] { return server.heldCount() == 1; }));
  EXPECT_TRUE(app.delegate->isActivityViewerShown());
  app.delegate->navigationController->popViewControllerAnimated(false);
  std::weak_ptr<ProbeScreen> gone = probe;
  probe.reset();
  // Proves that the stack and the fixture were the last owners, and so that the request in flight
  // does not hold the screen.
  ASSERT_TRUE(gone.expired());
  server.releaseHeld();
  // settle() cannot be used here because it reads the probe, which is now null; the viewer itself
  // is the sign to wait for.
  ASSERT_TRUE(app.runUntil([&] { return !app.delegate->isActivityViewerShown(); }));
  EXPECT_FALSE(ui::Application::shared().isNetworkActivityIndicatorVisible());
  EXPECT_TRUE(app.alerts().empty());
}

TEST_F(ServiceTest, NothingIsSentWhileTheNetworkIsDown) {
  // Makes checkNetwork() find no connection, so the send method returns before it builds a
  // request.
  net::Reachability::setProbe([] { return net::NotReachable; });
  probe->request("GetWarehouse", {});
  // The failure is posted to the main queue rather than delivered inside request(), so it still
  // has to be waited for.
  ASSERT_TRUE(settle());
  EXPECT_TRUE(server.requests().empty());
  ASSERT_EQ(probe->failures.size(), 1u);
  ASSERT_TRUE(probe->failures[0].error);
  EXPECT_EQ(probe->failures[0].error->code, net::kUrlErrorNotConnectedToInternet);
  EXPECT_TRUE(probe->failures[0].notSent);
  EXPECT_EQ(probe->finished, 0);
  // One alert only: the application's wording adds none for this failure.
  auto got = shown();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::make_pair(std::string("Orvo Mobile"),
                                   std::string("Network is disconnected. Please check network connection.")));
  EXPECT_FALSE(app.delegate->isActivityViewerShown());
}

TEST_F(ServiceTest, ServerLogIsSentWithoutATarget) {
  // A log without a value is expected to reach the server as the text "NULL".
  Util::SetServerLog(std::nullopt);
  Util::SetServerLog("scanner <ok> & charged");
  // With no target nothing is called back, so the server's own log is the only sign that both
  // requests arrived.
  ASSERT_TRUE(app.runUntil([&] { return server.serverLog().size() == 2; }));
  auto log = server.serverLog();  // two requests in flight at once may arrive in any order
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"NULL", "scanner <ok> & charged"}));
}

// Uses Service directly, with callbacks that only record. The probe serves as a live target, and
// its own counters are not involved.
TEST_F(ServiceTest, PlainGetHandsOnTheBodyOrTheStatusAlone) {
  struct Result {
    std::vector<int> statuses;
    std::optional<ServiceAnswer> answer;
  };
  auto get = [&](const std::string& path, bool isJson) {
    // Shared by both callbacks and the caller, so the record outlives the lambda whichever
    // callback fires.
    auto result = std::make_shared<Result>();
    auto service = Service::create(
        probe, [result](const ServiceAnswer& a) { result->answer = a; },
        [result](const ServiceFailure& f) { result->statuses.push_back(f.httpStatus); });
    service->setIsJson(isJson);
    service->sendRequestWithStringUrl(server.baseUrl() + path);
    // Not fatal if the wait runs out; the result comes back empty and the caller's own checks then
    // fail.
    EXPECT_TRUE(app.runUntil([&] { return result->answer.has_value() || !result->statuses.empty(); }));
    return result;
  };
  auto image = get("/styleimages/TS100_BLK_front.jpg", false);
  EXPECT_TRUE(image->statuses.empty());
  ASSERT_TRUE(image->answer);
  // The body is binary, so its first bytes are compared as they are to show that it came through
  // unaltered.
  EXPECT_EQ(image->answer->data.substr(0, 2), "\xFF\xD8");
  EXPECT_FALSE(image->answer->json);

  auto missing = get("/styleimages/NOPE.jpg", false);
  // Exactly one failure, and one with a status: a connection error would have recorded 0 here.
  EXPECT_EQ(missing->statuses, std::vector<int>{404});
  // Gives a late didFinish the chance to run before its absence is checked.
  app.drain();
  EXPECT_FALSE(missing->answer);

  // With JSON reading on, a body that is not JSON gives the "ERROR" alert and no object.
  auto notJson = get("/styleimages/TS100_BLK_back.jpg", true);
  // The parse failure does not turn the answer into a failure: didFinish still runs and the body
  // is still handed on.
  ASSERT_TRUE(notJson->answer);
  EXPECT_FALSE(notJson->answer->json);
  auto alerts = app.alerts();
  // The two requests above had JSON reading off or failed by status, so this alert can only come
  // from the last one.
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "ERROR");
  // The reader's full description: domain, code and text.
  EXPECT_EQ(alerts[0].message.rfind(std::string(foundation::kJsonErrorDomain) + " ", 0), 0u) << alerts[0].message;
}

// Covers the default, two of the 60 s names and two of the 5 s names, including the last entry of
// each list.
TEST(ServiceTimeoutTest, PerOperation) {
  EXPECT_EQ(Service::timeoutFor("GetPrice"), 10s);
  EXPECT_EQ(Service::timeoutFor("EditOrder"), 60s);
  EXPECT_EQ(Service::timeoutFor("CreateLineSheetPdf"), 60s);
  EXPECT_EQ(Service::timeoutFor("SendSOEmail"), 5s);
  EXPECT_EQ(Service::timeoutFor("PrintALLandEmailbyServer"), 5s);
}

// Needs no server: failures are built by hand and given straight to the application's
// errorResponseData().
class ErrorWordingTest : public ::testing::Test {
 protected:
  void SetUp() override { app.launch(); }
  // Returns the message of the single alert a failure produces. The alert is dismissed so that the
  // next call again starts from none; with no alert the check fails and the result is "".
  std::string wording(const ServiceFailure& f) {
    app.delegate->errorResponseData(f);
    auto alerts = app.alerts();
    EXPECT_EQ(alerts.size(), 1u);
    std::string message = alerts.empty() ? "" : alerts[0].message;
    if (!alerts.empty()) {
      EXPECT_EQ(alerts[0].title, "OrvoMobile");
      EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"OK"});
    }
    app.dismissAlerts();
    return message;
  }
  test_support::AppHarness app;
};

TEST_F(ErrorWordingTest, WordsEachFailure) {
  // Failures built this way have both notSent and requestSent false, as for a connection that
  // broke before the whole request was through.
  auto err = [](int code) { return ServiceFailure::ofError(net::urlError(code)); };
  const std::string timedOut = net::urlError(net::kUrlErrorTimedOut).text;
  EXPECT_EQ(wording(err(net::kUrlErrorCannotConnectToHost)),
            net::urlError(net::kUrlErrorCannotConnectToHost).text + "\nPlease check your Server IP.");
  EXPECT_EQ(wording(err(net::kUrlErrorCannotFindHost)),
            net::urlError(net::kUrlErrorCannotFindHost).text + "\nPlease check your Server IP.");
  EXPECT_EQ(wording(err(net::kUrlErrorSecureConnectionFailed)),
            net::urlError(net::kUrlErrorSecureConnectionFailed).text);
  EXPECT_EQ(wording(ServiceFailure::ofStatus(404)), "Webservice Server Error : 404\n Please check your server.");
  // A connection that fails for want of a network after it was sent is worded like any
  // other error; only a request that was never sent (already announced) gets no alert.
  EXPECT_EQ(wording(err(net::kUrlErrorNotConnectedToInternet)),
            net::urlError(net::kUrlErrorNotConnectedToInternet).text);
  // The viewer is put up first to show that a failure without an alert still takes it down. The
  // "Network is disconnected" alert belongs to Service::checkNetwork(), which does not run here.
  app.delegate->showActivityViewer("GetPrice");
  app.delegate->errorResponseData(ServiceFailure::networkDown());
  EXPECT_TRUE(app.alerts().empty());
  EXPECT_FALSE(app.delegate->isActivityViewerShown());

  // A time-out of an e-mail operation after the request reached the server reads as a
  // scheduled job; one while connecting or sending does not.
  auto sentThenTimedOut = [&] {
    auto f = err(net::kUrlErrorTimedOut);
    f.requestSent = true;
    return f;
  };
  // A reference to the application's own field: setting it stands for the operation under way, and
  // reading it shows what errorResponseData() left there.
  auto& func = app.delegate->globalSO().currSoapFuncName;
  func = "SendSOEmail";
  EXPECT_EQ(wording(sentThenTimedOut()), "The email job has been scheduled in the server.");
  EXPECT_EQ(func, "");
  // The call above cleared the name, so the very same failure now gets the ordinary time-out
  // wording.
  EXPECT_EQ(wording(sentThenTimedOut()), timedOut + "\nPlease try it again.");
  func = "SendSOEmail";
  // The operation is an e-mail one again, but requestSent is false, so no scheduled job may be
  // claimed.
  EXPECT_EQ(wording(err(net::kUrlErrorTimedOut)), timedOut + "\nPlease try it again.");
  // Cleared in this case too, so the name cannot colour the wording of a later failure.
  EXPECT_EQ(func, "");
  func = "PrintSOandEmailbyServer";
  EXPECT_EQ(wording(sentThenTimedOut()),
            "'Print SO & E-mail' has been done successfully.\n(email job has been scheduled in the server)");
  func = "PrintALLandEmailbyServer";
  EXPECT_EQ(wording(sentThenTimedOut()),
            "'Print ALL & E-mail' has been done successfully.\n(email job has been scheduled in the server)");
}

}  // namespace
}  // namespace orvo
