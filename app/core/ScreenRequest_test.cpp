// The screens' request helper against the back-office test server on loopback.
#include "app/core/ScreenRequest.h"

#include <gtest/gtest.h>

#include "app/core/AlertClass.h"
#include "app/core/AppException.h"
#include "app/core/RequestAnswering.h"
#include "app/core/Util.h"
#include "testing/app/AppTestSupport.h"
#include "app/core/UserDefaultsKeys.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Values.h"
#include "testing/backoffice/BackOfficeServer.h"

namespace orvo {
namespace {

// Records what reaches the screen, so that a test can count outcomes and check their order. Only
// the scan test fills `failures`; `send` leaves failures to the default handling, which shows them
// as alerts.
class Screen : public ui::ViewController {
 public:
  Screen() : ui::ViewController("ProbeScreen") {}
  std::vector<RequestAnswer> answers;
  std::vector<ServiceFailure> failures;
  // Combined with each answer that comes through `send`, so a single answer off the main thread
  // leaves it false for the rest of the test.
  bool answerOnMainThread = true;
};

class ScreenRequestTest : public ::testing::Test {
 protected:
  // The server starts first because its port is known only then, and address and port are both in
  // the defaults before the app launches. The screen is pushed last, on the navigation controller
  // the launch has made.
  void SetUp() override {
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(app.fresh.defaults().setString(defaults::serverIP, "127.0.0.1").inForce());
    EXPECT_TRUE(app.fresh.defaults().setString(defaults::serverPort, std::to_string(server.port())).inForce());
    app.launch();
    screen = std::make_shared<Screen>();
    app.delegate->navigationController->pushViewController(screen, false);
  }
  void TearDown() override { server.stop(); }

  // Sends `op` with the default failure handling, recording the answers.
  void send(const std::string& op, std::function<void(const RequestAnswer&)> extra = nullptr) {
    ScreenRequest r;
    r.operation = op;
    r.requestMethod = "-[ProbeScreen request]";
    r.answerMethod = "-[ProbeScreen requestResponseData:]";
    // The handler holds a plain pointer, so a request under way does not keep the screen alive.
    // The test of a screen that is gone relies on this when it expects the weak pointer to have
    // expired.
    auto* s = screen.get();
    sendScreenRequest(*screen, std::move(r), [s, extra](const RequestAnswer& a) {
      s->answerOnMainThread = s->answerOnMainThread && foundation::MainQueue::isMainThread();
      s->answers.push_back(a);
      if (extra) extra(a);
    });
  }
  // Waits for the activity viewer to go, then drains what is still queued. The comma expression
  // runs `drain` only when the wait succeeded and then yields true; a wait that runs out gives
  // false without draining.
  bool viewerGone() {
    return app.runUntil([&] { return !app.delegate->isActivityViewerShown(); }) && (app.drain(), true);
  }

  // Members are built in this order and destroyed in reverse: the manual clock is in place before
  // the server and the app exist, and outlasts them both.
  foundation::ScopedManualClock clock;
  backoffice::BackOfficeServer server;
  test_support::AppHarness app;
  std::shared_ptr<Screen> screen;
};

TEST_F(ScreenRequestTest, AnswerIsReadAsJsonAndTheViewerGoes) {
  send("GetWarehouse");
  // Checked before the queue has had a turn, so the viewer must be up by the time `send` returns.
  EXPECT_TRUE(app.delegate->isActivityViewerShown());
  ASSERT_TRUE(viewerGone());
  ASSERT_EQ(screen->answers.size(), 1u);
  ASSERT_TRUE(screen->answers[0].object);
  EXPECT_TRUE(screen->answers[0].object->is_array());
  EXPECT_TRUE(app.alerts().empty());
  EXPECT_FALSE(ui::Application::shared().isNetworkActivityIndicatorVisible());
}

TEST_F(ScreenRequestTest, AnHttpErrorIsTheFailureAloneNeverAnAnswer) {
  server.setFault("GetWarehouse", backoffice::Fault::serverError());
  send("GetWarehouse");
  ASSERT_TRUE(viewerGone());
  // Let anything that might still come (a second outcome) arrive.
  ASSERT_TRUE(app.runUntil([&] { return !app.alerts().empty(); }));
  app.drain();
  EXPECT_TRUE(screen->answers.empty());
  auto alerts = app.alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].message, "Webservice Server Error : 500\n Please check your server.");
}

// Two exceptions at different moments: the first is thrown while an answer is being handled, the
// second while the request is still being prepared. Each alert must name the method belonging to
// its moment, the answer method or the request method.
TEST_F(ScreenRequestTest, ExceptionsOfTheAnswerMethodAndOfSendingAreReported) {
  // A missing result text is an exception only where the screen asks for the object.
  server.setFault("GetWarehouse", backoffice::Fault::result(""));
  send("GetWarehouse", [](const RequestAnswer& a) { a.requireObject(); });
  ASSERT_TRUE(viewerGone());
  auto alerts = app.alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "Error");
  EXPECT_EQ(alerts[0].message, AlertClass::exceptionMessage("-[ProbeScreen requestResponseData:]",
                                                            "NSInvalidArgumentException",
                                                            "data parameter is nil"));
  // Cleared so that the count of one below is that of the second exception's alert alone.
  app.dismissAlerts();

  ScreenRequest r;
  r.operation = "GetWarehouse";
  r.requestMethod = "-[ProbeScreen request]";
  r.prepare = [](ScreenRequest&) { throw AppException("NSRangeException", "no such row"); };
  // A null return tells that nothing was sent. The answer handler may be null here because
  // `prepare` throws before there is an answer to hand over.
  EXPECT_EQ(sendScreenRequest(*screen, std::move(r), nullptr), nullptr);
  app.drain();
  EXPECT_FALSE(app.delegate->isActivityViewerShown());
  alerts = app.alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].message, AlertClass::exceptionMessage("-[ProbeScreen request]", "NSRangeException",
                                                            "no such row"));
  EXPECT_EQ(server.requests().size(), 1u);  // only the first request went out
}

TEST_F(ScreenRequestTest, ALargeAnswerIsReadOffTheMainThreadAndArrivesWhole) {
  nlohmann::json rows = nlohmann::json::array();
  // Each row takes more than 80 characters as JSON, so dividing by 50 gives a text well over twice
  // the threshold. If the rows are made shorter, they must stay above 25 characters each, or the
  // answer would no longer count as large.
  for (size_t i = 0; i < 2 * kOffMainThreadAnswerSize / 50; ++i)
    rows.push_back({{"Code", std::string(1, 'W').append(std::to_string(i))},
                    {"Name", "Warehouse & <yard>"},
                    {"Descript", ""},
                    {"Addr1", ""},
                    {"Response", "True"}});
  server.setFault("GetWarehouse", backoffice::Fault::result(rows.dump()));
  send("GetWarehouse");
  ASSERT_TRUE(viewerGone());
  ASSERT_EQ(screen->answers.size(), 1u);
  // Reading on a worker must not move the handler there: the answer still has to arrive on the
  // main thread.
  EXPECT_TRUE(screen->answerOnMainThread);
  ASSERT_TRUE(screen->answers[0].object);
  // Compares every row, so a cut or reordered answer fails, and so does one whose ampersands and
  // angle brackets were altered on the way.
  EXPECT_EQ(*screen->answers[0].object, rows);
}

// A screen that asks the same again before the first answer came takes only the newest
// request's answer, whichever of the two is large (read on a worker) and whichever ends last;
// an older failure is dropped as well. Another operation of the screen is not held back.
TEST_F(ScreenRequestTest, OnlyTheNewestRequestOfAScreenIsAnsweredWhateverTheSizes) {
  // A large list again has 2 * threshold / 50 rows, of about 70 characters each; a small one has a
  // single row. The code, OLD or NEW, tells which request an answer belongs to.
  auto rows = [](const std::string& code, bool large) {
    nlohmann::json list = nlohmann::json::array();
    const size_t n = large ? 2 * kOffMainThreadAnswerSize / 50 : 1;
    for (size_t i = 0; i < n; ++i)
      list.push_back({{"Code", code}, {"Name", "Yard"}, {"Descript", ""}, {"Addr1", ""}, {"Response", "True"}});
    return list.dump();
  };
  struct Case {
    bool olderLarge, newerLarge, olderFails;
  };
  for (const Case c : {Case{true, false, false}, Case{false, true, false}, Case{false, false, false},
                       Case{true, true, false}, Case{false, false, true}}) {
    SCOPED_TRACE(std::string(c.olderLarge ? "large" : "small") + " older, " + (c.newerLarge ? "large" : "small") +
                 " newer" + (c.olderFails ? ", the older failing" : ""));
    // The cases share one screen and one server, so what the previous case recorded has to go
    // first.
    screen->answers.clear();
    backoffice::Fault older =
        c.olderFails ? backoffice::Fault::serverError() : backoffice::Fault::result(rows("OLD", c.olderLarge));
    // The server keeps this answer back until `releaseHeld`, which fixes the order: the newer
    // request ends first and the older one last, whatever their sizes.
    older.holdAnswer = true;
    server.setFault("GetWarehouse", older);
    send("GetWarehouse");
    // The fault may be changed only once the server holds the first request; otherwise that
    // request could be given the NEW answer.
    ASSERT_TRUE(app.runUntil([&] { return server.heldCount() == 1; }));
    server.setFault("GetWarehouse", backoffice::Fault::result(rows("NEW", c.newerLarge)));
    send("GetWarehouse");
    // The viewer has to go while the older request is still held, so the newest request's outcome
    // alone takes it away.
    ASSERT_TRUE(viewerGone());
    // The count runs on across cases, so it is read just before the release and compared by
    // difference. Waiting for it to rise by one also shows that the older outcome has been dealt
    // with before the answers are counted.
    const unsigned dropped = droppedAnswers();
    server.releaseHeld();
    ASSERT_TRUE(app.runUntil([&] { return droppedAnswers() == dropped + 1; }));
    app.drain();
    ASSERT_EQ(screen->answers.size(), 1u);
    ASSERT_TRUE(screen->answers[0].object);
    EXPECT_EQ(screen->answers[0].object->at(0).at("Code"), "NEW");
    // In the case where the older request fails, this shows that its error was dropped without an
    // alert.
    EXPECT_TRUE(app.alerts().empty());
    EXPECT_FALSE(app.delegate->isActivityViewerShown());
  }
  // Two operations at once are both answered.
  screen->answers.clear();
  // Without the faults, both operations get the server's own answers. The sends follow each other
  // directly, so neither may count as the newer request of the other.
  server.clearFaults();
  send("GetWarehouse");
  send("GetSoOrderType");
  ASSERT_TRUE(app.runUntil([&] { return screen->answers.size() == 2; }));
}

// A scan, a save or a command is answered each time it is sent: the older request's answer
// or failure reaches the screen as well as the newer one's, whichever is large (read on a
// worker) and whichever ends last, and nothing is dropped.
TEST_F(ScreenRequestTest, EveryRequestOfAnOperationAnsweredInTurnIsAnsweredWhateverTheSizes) {
  // The whole test rests on this rule; under the rule of the test above, the older answer would be
  // dropped.
  ASSERT_EQ(answeringOf("GetQtyByBarcode"), Answering::EachInTurn);
  // The padding note alone is twice the threshold, so a large record is read on a worker whatever
  // its other fields hold.
  auto record = [](const std::string& style, bool large) {
    nlohmann::json r{{"Style", style}, {"Color", "BLK"}, {"BarcodeUnitArray", "[1,1]"}};
    if (large) r["Note"] = std::string(2 * kOffMainThreadAnswerSize, 'n');
    return r.dump();
  };
  // Unlike `send`, this passes a failure handler of its own, so a failing scan lands in `failures`
  // and no alert is expected. The answer is asked for as text, which is why `styleOf` parses it.
  auto scan = [&] {
    ScreenRequest r;
    r.operation = "GetQtyByBarcode";
    r.url = Util::getServerInfo(true);
    r.params = {{"barcode", "1002795"}};
    r.reading = AnswerReading::ResultText;
    r.requestMethod = "-[ProbeScreen scan]";
    r.answerMethod = "-[ProbeScreen scanResponseData:]";
    auto* s = screen.get();
    sendScreenRequest(
        *screen, std::move(r), [s](const RequestAnswer& a) { s->answers.push_back(a); },
        [s](const ServiceFailure& f) { s->failures.push_back(f); });
  };
  // An answer without text is parsed as an empty object and gives an empty style, which matches
  // neither OLD nor NEW.
  auto styleOf = [](const RequestAnswer& a) { return nlohmann::json::parse(a.text.value_or("{}")).value("Style", ""); };
  struct Case {
    bool olderLarge, newerLarge, olderFails;
  };
  for (const Case c : {Case{true, false, false}, Case{false, true, false}, Case{false, false, false},
                       Case{true, true, false}, Case{false, false, true}}) {
    SCOPED_TRACE(std::string(c.olderLarge ? "large" : "small") + " older, " + (c.newerLarge ? "large" : "small") +
                 " newer" + (c.olderFails ? ", the older failing" : ""));
    screen->answers.clear();
    screen->failures.clear();
    // Read before both sends, since here neither of the two requests may add to it.
    const unsigned dropped = droppedAnswers();
    backoffice::Fault older =
        c.olderFails ? backoffice::Fault::serverError() : backoffice::Fault::result(record("OLD", c.olderLarge));
    older.holdAnswer = true;
    server.setFault("GetQtyByBarcode", older);
    scan();
    ASSERT_TRUE(app.runUntil([&] { return server.heldCount() == 1; }));
    server.setFault("GetQtyByBarcode", backoffice::Fault::result(record("NEW", c.newerLarge)));
    scan();
    // The older answer is still held, so the one that arrives now must be the newer.
    ASSERT_TRUE(app.runUntil([&] { return screen->answers.size() == 1; }));
    EXPECT_EQ(styleOf(screen->answers[0]), "NEW");
    server.releaseHeld();
    // The sum fits both outcomes of the older request: two answers and no failure, or one answer
    // and one failure.
    ASSERT_TRUE(app.runUntil([&] { return screen->answers.size() + screen->failures.size() == 2; }));
    ASSERT_TRUE(viewerGone());
    if (c.olderFails) {
      EXPECT_EQ(screen->failures.size(), 1u);
    } else {
      ASSERT_EQ(screen->answers.size(), 2u);
      EXPECT_EQ(styleOf(screen->answers[1]), "OLD");
    }
    EXPECT_EQ(droppedAnswers(), dropped);
    EXPECT_TRUE(app.alerts().empty());
  }
}

// An operation whose rule of answering is not declared does not go out: the request method's
// exception alert names it, and the viewer goes.
TEST_F(ScreenRequestTest, AnOperationWithoutADeclaredRuleOfAnsweringIsNotSent) {
  // The test needs an operation without a rule; should this one ever be given a rule, another name
  // has to take its place.
  ASSERT_FALSE(answeringOf("GetEverything"));
  send("GetEverything");
  app.drain();
  EXPECT_FALSE(app.delegate->isActivityViewerShown());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(screen->answers.empty());
  const auto alerts = app.alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_NE(alerts[0].message.find("-[ProbeScreen request]"), std::string::npos) << alerts[0].message;
  EXPECT_NE(alerts[0].message.find("GetEverything"), std::string::npos) << alerts[0].message;
}

TEST_F(ScreenRequestTest, AScreenThatIsGoneHearsNothingAndTheViewerStillGoes) {
  server.setFault("GetWarehouse", backoffice::Fault::held());
  send("GetWarehouse");
  // The request must have reached the server before the screen goes, so that its answer comes back
  // to a screen that no longer exists.
  ASSERT_TRUE(app.runUntil([&] { return server.heldCount() == 1; }));
  // The pop gives up the navigation controller's reference and the reset below the fixture's. The
  // weak pointer then shows that nothing else, the pending request included, owns the screen.
  app.delegate->navigationController->popViewControllerAnimated(false);
  std::weak_ptr<Screen> gone = screen;
  screen.reset();
  ASSERT_TRUE(gone.expired());
  server.releaseHeld();
  ASSERT_TRUE(viewerGone());
  EXPECT_TRUE(app.alerts().empty());
}

}  // namespace
}  // namespace orvo
