// The sweep of server values (testing/app/ServerValuesSweepSupport.h) on the login and the
// settings screen's lists: each operation reached by taps from the login screen, every key
// of its answer fed in every wrong shape.
#include <gtest/gtest.h>

#include <string>

#include "app/core/DivisionViewController.h"
#include "app/core/SettingsViewController.h"
#include "testing/app/LoginScreensTestSupport.h"
#include "testing/app/ServerValuesSweepSupport.h"

namespace orvo {
namespace {
namespace server_values_sweep_login_test {

using namespace test_support::server_values_sweep;
using test_support::LoginScreensHarness;

class ServerValuesSweepLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.started);
    t.storeServer(true);
  }
  void sweep(Road& road) { Sweep<LoginScreensHarness>(t).run(road); }

  // The settings screen, opened through its lock from the login screen.
  SettingsViewController* openSettings() {
    t.launch();
    t.app.dismissAlerts();
    if (!t.h->tap(t.h->findLabel("Settings"))) return nullptr;
    t.h->typeText("q73");
    t.h->pressAlertButton("OK");
    t.app.drain();
    return dynamic_cast<SettingsViewController*>(t.topScreen());
  }
  void popTo(SettingsViewController* settings) {
    settings->navigationController()->popToViewController(settings, false);
    t.app.drain();
  }

  LoginScreensHarness t;
};

// The password typed anew and Done: a refused login leaves the login screen as it was; one
// that goes on is logged out again from the next screen.
TEST_F(ServerValuesSweepLogin, Login) {
  Road road{"AuthenticateUser",
            [&] {
              t.launch();
              return t.h->type(t.login->usernameTextField(), "demo");
            },
            [&] {
              t.h->type(t.login->passwordTextField(), "");
              t.h->deleteBackward(int(t.login->passwordTextField()->text().size()));
              t.h->typeText("demo");
              t.h->pressReturn();
            },
            [&] { return t.topScreen() != t.login.get() && t.defaults().stringForKey("userId") == "demo"; },
            [&] {
              if (t.topScreen() == t.login.get()) return;
              t.app.delegate->initFlag();  // the logout
              t.login->navigationController()->dismissViewControllerAnimated(false);
              t.app.drain();
            }};
  sweep(road);
}

TEST_F(ServerValuesSweepLogin, DivisionList) {
  SettingsViewController* settings = nullptr;
  Road road{"GetDivision",
            [&] { return (settings = openSettings()) != nullptr; },
            [&] { t.h->chooseRow(*settings->tableView(), {1, 0}); },
            [&] {
              auto* divisions = dynamic_cast<DivisionViewController*>(t.topScreen());
              return divisions && divisions->tableView()->numberOfRowsInSection(0) > 0;
            },
            [&] { popTo(settings); }};
  sweep(road);
}

TEST_F(ServerValuesSweepLogin, WarehouseList) {
  SettingsViewController* settings = nullptr;
  Road road{"GetWarehouse",
            [&] {
              if (!(settings = openSettings())) return false;
              settings->tableView()->scrollToRowAtIndexPath({2, 0}, ui::ScrollPosition::Middle, false);
              t.app.delegate->window->layoutIfNeeded();
              return t.h->tap(settings->switchWithTag(SettingsViewController::kWarehouse));
            },
            [&] {
              settings->tableView()->scrollToRowAtIndexPath({2, 0}, ui::ScrollPosition::Middle, false);
              t.app.delegate->window->layoutIfNeeded();
              t.h->chooseRow(*settings->tableView(), {2, 1});
            },
            [&] {
              auto* warehouses = dynamic_cast<WarehouseViewController*>(t.topScreen());
              return warehouses && warehouses->tableView()->numberOfRowsInSection(0) > 0;
            },
            [&] { popTo(settings); }};
  sweep(road);
}

// The settings screen's Request: the lists the order header offers are stored.
TEST_F(ServerValuesSweepLogin, SettingsRequest) {
  SettingsViewController* settings = nullptr;
  Road road{"GetMethods",
            [&] { return (settings = openSettings()) != nullptr; },
            [&] { t.h->tapText("Request"); },
            [&] { return t.topScreen() == settings && t.defaults().stringForKey("terms").has_value(); },
            [&] {}};
  road.toldOnSuccess = "Orvo settings have been saved successfully.";
  sweep(road);
}

// A division chosen on the list: its logo is asked for and the list closes.
TEST_F(ServerValuesSweepLogin, LogoOfADivision) {
  SettingsViewController* settings = nullptr;
  Road road{"GetDivisionLogo",
            [&] { return (settings = openSettings()) != nullptr; },
            [&] {
              popTo(settings);
              t.h->chooseRow(*settings->tableView(), {1, 0});
              t.waitForRequests();
              t.h->tapText("Orvo Kids LLC");
            },
            [&] { return t.topScreen() == settings; },
            [&] { popTo(settings); }};
  sweep(road);
}

// The settings screen's Logo button.
TEST_F(ServerValuesSweepLogin, CompanyLogo) {
  SettingsViewController* settings = nullptr;
  Road road{"InsertLogo",
            [&] { return (settings = openSettings()) != nullptr; },
            [&] {
              t.h->scrollToEdge(*settings->tableView(), false);
              t.h->tapText("Logo");
            },
            [&] { return t.topScreen() == settings; },
            [&] {}};
  road.toldOnSuccess = "Company Logo has been saved successfully.";
  sweep(road);
}

}  // namespace server_values_sweep_login_test
}  // namespace
}  // namespace orvo
