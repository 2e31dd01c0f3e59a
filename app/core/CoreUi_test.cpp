// The main menu, the touch overlay, the alert helpers and the utilities.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "app/core/AlertClass.h"
#include "testing/app/AppTestSupport.h"
#include "app/core/MainMenuViewController.h"
#include "app/core/OverlayViewController.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/core/Util.h"
#include "platform/ui/Button.h"
#include "platform/ui/harness/Harness.h"

namespace orvo {
namespace {

// Presents the main menu in its own navigation controller over the launched application's root, so
// that logout has something to dismiss.
class MainMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.launch();
    menu = std::make_shared<MainMenuViewController>();
    menuNav = std::make_shared<ui::NavigationController>(menu);
    ASSERT_TRUE(app.root->presentViewController(menuNav, false));
    // Asks for the view first, so that the menu's buttons exist before a test taps them.
    menu->view();
    // Made last, because the window it works on comes from the launch.
    h = std::make_unique<ui::harness::Harness>(app.delegate->window.get());
  }
  // Null when nothing is presented, and also when something else is, such as an alert.
  ui::NavigationController* presentedNav() {
    return dynamic_cast<ui::NavigationController*>(menuNav->presentedViewController());
  }
  // The order matters at the end of a test: members are destroyed in reverse, so the harness,
  // which was given a raw window pointer, goes before the application that owns the window.
  test_support::AppHarness app;
  std::shared_ptr<MainMenuViewController> menu;
  std::shared_ptr<ui::NavigationController> menuNav;
  std::unique_ptr<ui::harness::Harness> h;
};

TEST_F(MainMenuTest, SalesOrderAfterPickTurnsScanPackOffAndPresentsOrderTypes) {
  EXPECT_EQ(menu->title(), "Main Menu");
  ASSERT_TRUE(menu->navigationItem().rightBarButtonItem());
  // Pick comes first to turn scan-pack mode on; otherwise the later check that a sales order turns
  // it off would prove nothing.
  ASSERT_TRUE(h->tap(menu->pickButton()));
  EXPECT_TRUE(app.delegate->settings().isScanPackMode);
  ASSERT_NE(presentedNav(), nullptr);
  EXPECT_EQ(presentedNav()->topViewController()->nibName(), "CustomerView");
  menuNav->dismissViewControllerAnimated(false);

  ASSERT_TRUE(h->tap(menu->saleOrderButton()));
  EXPECT_FALSE(app.delegate->settings().isScanPackMode);
  ASSERT_NE(presentedNav(), nullptr);
  EXPECT_EQ(presentedNav()->topViewController()->nibName(), "SoOrderTypeViewController");
  EXPECT_EQ(presentedNav()->navigationBar().barTintColor(), ui::Color::black());
  EXPECT_EQ(presentedNav()->modalPresentationStyle(), ui::ModalPresentationStyle::FullScreen);
}

TEST_F(MainMenuTest, ScanPackChangesOnlyTheFlag) {
  ASSERT_TRUE(h->tap(menu->scanPackButton()));
  EXPECT_TRUE(app.delegate->settings().isScanPackMode);
  // Unlike Pick, this button sets the mode without leading to another screen.
  EXPECT_EQ(menuNav->presentedViewController(), nullptr);
}

TEST_F(MainMenuTest, LogoutAsksAndOnlyYesResets) {
  // A sample value in the shared state: it must survive "No" and be emptied by "Yes".
  app.delegate->globalSO().customerID = "C1001";
  ASSERT_TRUE(h->tapBarItem(menu->navigationItem().rightBarButtonItem()));
  auto* alert = dynamic_cast<ui::AlertController*>(menuNav->presentedViewController());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->message(), "Do you wish to logout?");
  ASSERT_TRUE(h->pressAlertButton("No"));
  EXPECT_EQ(app.delegate->globalSO().customerID, "C1001");
  EXPECT_FALSE(app.delegate->settings().logoutFlag);
  // The menu is still presented, so "No" closed the question and nothing else.
  EXPECT_EQ(app.delegate->navigationController->presentedViewController(), menuNav.get());

  ASSERT_TRUE(h->tapBarItem(menu->navigationItem().rightBarButtonItem()));
  // Looked up again, because the second tap presents a new question and the earlier pointer
  // belongs to the closed one.
  alert = dynamic_cast<ui::AlertController*>(menuNav->presentedViewController());
  ASSERT_NE(alert, nullptr);
  ASSERT_TRUE(h->pressAlertButton("Yes"));
  EXPECT_EQ(app.delegate->globalSO().customerID, "");
  EXPECT_TRUE(app.delegate->settings().logoutFlag);
  EXPECT_EQ(app.delegate->navigationController->presentedViewController(), nullptr);  // back at the login screen
}

// Search screens of each kind, counting how their search was ended.
struct CustomerScreen : ui::ViewController, CustomerSearchOverlayOwner {
  void delOv() override { ++ended; }
  int ended = 0;
};
struct StoreScreen : ui::ViewController, StoreSearchOverlayOwner {
  // Adds 1 only when the sender is null, so a call that passes a sender leaves the count at 0 and
  // fails the test.
  void doneSearching_Clicked(const void* sender) override { ended += sender == nullptr; }
  int ended = 0;
};
struct StyleScreen : ui::ViewController, StyleInfoSearchOverlayOwner {
  void delOv() override { ++ended; }
  int ended = 0;
};

// The three owners share no search interface, so each case carries a function that reads its own
// owner's count.
TEST(OverlayTest, TouchEndsTheOwnersSearchOncePerSequence) {
  auto customer = std::make_shared<CustomerScreen>();
  auto store = std::make_shared<StoreScreen>();
  auto style = std::make_shared<StyleScreen>();
  auto plain = std::make_shared<ui::ViewController>();
  struct Case {
    const char* name;
    std::shared_ptr<ui::ViewController> owner;
    std::function<int()> ended;
  };
  const std::vector<Case> cases = {
      {"customer", customer, [&] { return customer->ended; }},
      {"store", store, [&] { return store->ended; }},
      {"style information", style, [&] { return style->ended; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OverlayViewController overlay;
    overlay.setViewController(c.owner);
    // One touch goes through began, moved and ended. A count of 1 shows that only one of the three
    // calls ends the search.
    const ui::Touches t{ui::Touch{}};
    overlay.touchesBegan(t);
    overlay.touchesMoved(t);
    overlay.touchesEnded(t);
    EXPECT_EQ(c.ended(), 1);
  }
  // No owner, or an owner of another kind: the touch is swallowed.
  OverlayViewController overlay;
  // There is no count to check here; the test passes when both calls return normally.
  overlay.touchesBegan({ui::Touch{}});
  overlay.setViewController(plain);
  overlay.touchesBegan({ui::Touch{}});
}

// Through the window: the overlay laid over a search screen's list takes the tap, ends the
// search once per tap, and nothing beneath it is touched.
TEST(OverlayTest, TapThroughTheWindowReachesTheOwnerOncePerTap) {
  test_support::AppHarness app;
  app.launch();
  auto customer = std::make_shared<CustomerScreen>();
  app.delegate->navigationController->pushViewController(customer, false);
  int rowTaps = 0;
  // The row covers y 120 to 164, inside the overlay's 108 to 568, so a tap on it has to meet the
  // overlay first.
  auto row = ui::Button::make("C1001", ui::Rect(0, 120, 320, 44));
  row->addTarget(&rowTaps, [&](ui::Control&) { ++rowTaps; }, ui::TouchUpInside);
  customer->view().addSubview(row);
  auto overlay = std::make_shared<OverlayViewController>();
  overlay->setViewController(customer);
  overlay->view().setFrame(ui::Rect(0, 108, 320, 460));
  overlay->view().setBackgroundColor(ui::Color::black());
  overlay->view().setAlpha(0.8);
  // Added after the row, which places the overlay above it.
  customer->view().addSubview(overlay->viewPtr());
  // Lays out the window before tapping, so that touches are matched against final positions.
  app.delegate->window->layoutIfNeeded();

  ui::harness::Harness h(app.delegate->window.get());
  ASSERT_TRUE(h.tap(&overlay->view()));
  EXPECT_EQ(customer->ended, 1);
  ASSERT_TRUE(h.tap(&overlay->view()));
  EXPECT_EQ(customer->ended, 2);
  // The harness reports a tap as failed when another view covers the target; the zero count below
  // confirms that the row's handler never ran.
  EXPECT_FALSE(h.tap(row.get()));  // covered by the overlay
  EXPECT_EQ(rowTaps, 0);
}

TEST(AlertClassTest, DisplayAlertChoosesTheKind) {
  test_support::AppHarness app;
  app.launch();
  // Without a target the legacy alert is used, recognisable by "Ok"; with one, the button reads
  // "OK".
  AlertClass::displayAlert(nullptr, 0, 1, "Orvo Mobile", "no target");
  auto shown = app.alerts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].legacy);
  EXPECT_EQ(shown[0].buttons, std::vector<std::string>{"Ok"});
  // Dismissed between the cases, so that each list of alerts holds just the newest one.
  app.dismissAlerts();

  AlertClass::displayAlert(app.root, 0, 1, "Orvo Mobile", "with target");
  shown = app.alerts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_FALSE(shown[0].legacy);
  EXPECT_EQ(shown[0].buttons, std::vector<std::string>{"OK"});
  app.dismissAlerts();

  // A question: "Yes" 0 and "No" 1, and "No" its cancel button only where it changes nothing.
  for (const AnswerEffect no : {AnswerEffect::ChangesNothing, AnswerEffect::ChangesSomething}) {
    // The tag 80 must come back with the alert, since it tells the receiver which question was
    // answered. With "No" changing nothing, the cancel index is 1, the position of "No"; otherwise
    // it is -1, meaning no cancel button.
    auto question = AlertClass::displayAlert(app.delegate, 80, 2, "Orvo Mobile", "question", no);
    shown = app.alerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].tag, 80);
    EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Yes", "No"}));
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->cancelButtonIndex(), no == AnswerEffect::ChangesNothing ? 1 : -1);
    app.dismissAlerts();
  }

  // A kind other than 1 or 2, here 3, shows nothing.
  AlertClass::displayAlert(app.root, 0, 3, "Orvo Mobile", "nothing");
  EXPECT_TRUE(app.alerts().empty());
}

TEST(UtilTest, ServiceAddressesFollowTheStoredServer) {
  test_support::FreshDefaults fresh;
  // With nothing stored the address is still built, with "(null)" in place of both host and port.
  EXPECT_EQ(Util::getServerInfo(), "http://(null):(null)/Webservice/OrvoMobileWebService.asmx");
  EXPECT_TRUE(fresh.defaults().setString(defaults::serverIP, "10.0.0.5").inForce());
  EXPECT_TRUE(fresh.defaults().setString(defaults::serverPort, "8080").inForce());
  EXPECT_EQ(Util::getServerInfo(), "http://10.0.0.5:8080/Webservice/OrvoMobileWebService.asmx");
  // Leaving out the argument means the ordinary service; true changes only the file name at the
  // end of the address.
  EXPECT_EQ(Util::getServerInfo(false), Util::getServerInfo());
  EXPECT_EQ(Util::getServerInfo(true), "http://10.0.0.5:8080/Webservice/OrvoScanPackWebService.asmx");
  EXPECT_EQ(Util::getImgUrl(), "http://10.0.0.5:8080/styleimages");
  EXPECT_EQ(Util::getPdfUrl(), "http://10.0.0.5:8080/styleimages/pdf");
  EXPECT_EQ(Util::getImgZipUrl(), "http://10.0.0.5:8080/styleimages/soimgzip");
}

TEST(UtilTest, InputChecks) {
  struct EmailCase { const char* text; bool valid; };
  // The part after the last dot needs 2 to 15 letters: "c" has one and fails, the 15-letter ending
  // passes and the 16-letter one fails. Capital letters are accepted.
  for (const auto& c : std::vector<EmailCase>{{"buyer@example.com", true},
                                              {"A.B+c@Shop.CO.uk", true},
                                              {"a@b.c", false},
                                              {"a@b.abcdefghijklmnop", false},
                                              {"a@b.abcdefghijklmno", true},
                                              {"no-at.example.com", false},
                                              {"a b@example.com", false}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Util::validEmail(c.text), c.valid);
  }
}

TEST(UtilTest, EmailCheckTakesLongTextAndAgreesWithThePattern) {
  // Long text is answered, not a crash (the pattern engine recursed once per character).
  const std::string local(60000, 'a');
  // Three long shapes: a valid address, one without "@", and one whose domain has no dot.
  EXPECT_TRUE(Util::validEmail(local + "@example.com"));
  EXPECT_FALSE(Util::validEmail(local));
  EXPECT_FALSE(Util::validEmail(local + "@" + local));
  // On short text the check answers as the pattern does, case ignored.
  const std::regex pattern(R"(^[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,15}$)", std::regex::icase);
  // Mixes allowed characters with a space and the two UTF-8 bytes of "é". Bytes are drawn singly,
  // so broken sequences occur as well.
  const std::string alphabet = "aZ9.@-_%+ \xc3\xa9xy";
  // The fixed seed gives the same texts on each run, so a mismatch can be repeated.
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    // Lengths run from 0 to 11, so the empty text is covered too.
    const size_t length = random() % 12;
    for (size_t k = 0; k < length; ++k) text += alphabet[random() % alphabet.size()];
    SCOPED_TRACE(text);
    ASSERT_EQ(Util::validEmail(text), std::regex_match(text, pattern));
  }
  // The pattern supplies the expected answers: "a@b..co" and "a.@-.Co" match, while "a@.co" does
  // not, as the domain needs a character before its last dot.
  for (const char* text : {"a@b.co", "a@.co", "@b.co", "a@b..co", "a@b.c0", "a@@b.co", "a.@-.Co", "A@B.CO"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Util::validEmail(text), std::regex_match(text, pattern));
  }
  struct CvvCase { const char* cvv; const char* type; bool valid; };
  // AMEX takes four digits and VISA three; a letter fails even when the length is right.
  for (const auto& c : std::vector<CvvCase>{{"123", "VISA", true}, {"1234", "AMEX", true},
                                            {"1234", "VISA", false}, {"123", "AMEX", false},
                                            {"12a", "VISA", false}, {"12a4", "AMEX", false}}) {
    SCOPED_TRACE(c.cvv);
    EXPECT_EQ(Util::isValidCVV(c.cvv, c.type), c.valid);
  }
  // A missing zip code and an empty one both pass, so a caller that requires one has to check for
  // that itself.
  EXPECT_TRUE(Util::isValidZipcode(std::nullopt));
  EXPECT_TRUE(Util::isValidZipcode(""));
  EXPECT_TRUE(Util::isValidZipcode("12345"));
  EXPECT_TRUE(Util::isValidZipcode("12345-678"));
  EXPECT_FALSE(Util::isValidZipcode("1234"));
  EXPECT_FALSE(Util::isValidZipcode("12345-6789"));
  // The space becomes %20 and "ä" its two UTF-8 bytes, while the colons and slashes that structure
  // the address stay as they are.
  EXPECT_EQ(Util::percentEscaped("http://h:1/style images/ä.jpg"), "http://h:1/style%20images/%C3%A4.jpg");
}

}  // namespace
}  // namespace orvo
