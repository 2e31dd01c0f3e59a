/*
 * Moves the application through its life cycle, telling the delegate first and the default
 * notification centre second. Leaving the front and coming back both pass through Inactive:
 * enterBackground() begins with resignActive(), and enterForeground() ends with becomeActive().
 * Each of these steps sets the new state before it tells anyone, so a listener that asks sees the
 * new one. The device's name and identifier are also answered here.
 */
#include "platform/ui/Application.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProgramThreads.h"
#include "platform/ui/DeviceIdentifier.h"
#include "platform/ui/Window.h"

namespace ui {

Application& Application::shared() {
  static Application app;
  return app;
}

namespace {

void post(const char* name) { foundation::NotificationCenter::defaultCenter().post(name); }

}  // namespace

bool Application::launch(std::shared_ptr<ApplicationDelegate> delegate) {
  delegate_ = std::move(delegate);
  launched_ = true;
  terminated_ = false;
  bool ok = true;
  // A false answer is only handed back to the caller: the notification and the activation follow
  // all the same.
  if (delegate_) ok = delegate_->didFinishLaunchingWithOptions(*this, nlohmann::json::object());
  post(kApplicationDidFinishLaunchingNotification);
  state_ = ApplicationState::Inactive;
  becomeActive();
  return ok;
}

Window* Application::keyWindow() const { return Window::keyWindow(); }

void Application::setIdleTimerDisabled(bool d) {
  if (d == idleTimerDisabled_) return;
  idleTimerDisabled_ = d;
  if (idleHook_) idleHook_(d);
}

void Application::setIdleTimerHook(IdleTimerHook hook) {
  idleHook_ = std::move(hook);
  if (idleHook_) idleHook_(idleTimerDisabled_);
}

bool Application::openURL(const std::string& url) {
  // Recorded before the hook is asked, so a URL the hook refuses is listed too.
  opened_.push_back(url);
  if (openHook_) return openHook_(url);
  return true;
}

bool Application::canOpenURL(const std::string& url) const { return url.find(':') != std::string::npos; }

void Application::exit(int status) {
  exitStatus_ = status;
  if (exitHook_) return exitHook_(status);
  // The program's threads end before its static objects go.
  foundation::endProgramThreads();
  std::exit(status);
}

void Application::resignActive() {
  if (state_ != ApplicationState::Active) return;
  state_ = ApplicationState::Inactive;
  if (delegate_) delegate_->applicationWillResignActive(*this);
  post(kApplicationWillResignActiveNotification);
}

void Application::becomeActive() {
  if (state_ == ApplicationState::Active) return;
  // enterForeground() sets Inactive and calls back here, so listeners hear of the foreground
  // before the activation.
  if (state_ == ApplicationState::Background) return enterForeground();
  state_ = ApplicationState::Active;
  if (delegate_) delegate_->applicationDidBecomeActive(*this);
  post(kApplicationDidBecomeActiveNotification);
}

void Application::enterBackground() {
  if (state_ == ApplicationState::Background) return;
  // Does nothing from Inactive, so an application that had already lost the focus does not
  // announce that twice.
  resignActive();
  state_ = ApplicationState::Background;
  if (delegate_) delegate_->applicationDidEnterBackground(*this);
  post(kApplicationDidEnterBackgroundNotification);
}

void Application::enterForeground() {
  if (state_ != ApplicationState::Background) return;
  state_ = ApplicationState::Inactive;
  if (delegate_) delegate_->applicationWillEnterForeground(*this);
  post(kApplicationWillEnterForegroundNotification);
  becomeActive();
}

void Application::terminate() {
  if (terminated_) return;
  // Set before the delegate is called, so a terminate() from inside its method returns at once.
  // launch() clears it.
  terminated_ = true;
  if (delegate_) delegate_->applicationWillTerminate(*this);
  post(kApplicationWillTerminateNotification);
}

void Application::reset() { *this = Application(); }

Device& Device::current() {
  static Device d;
  return d;
}

std::string Device::name() const {
  if (!name_.empty()) return name_;
  char host[256] = {};
  // The buffer is zeroed and its last byte held back, so a name cut at 255 characters still ends
  // properly.
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == 0) return "iPhone";
  return host;
}

void Device::readIdentifier() const {
  const std::string file = deviceIdentifierFile().string();
  // The path is the cache's key. A failed read is kept as well, so its problem is printed once and
  // not at each call.
  if (file == identifierFile_) return;
  DeviceIdentifier read = loadDeviceIdentifier(file);
  identifier_ = std::move(read.identifier);
  identifierProblem_ = std::move(read.problem);
  identifierFile_ = file;
  if (!identifierProblem_.empty()) std::fprintf(stderr, "Device: %s\n", identifierProblem_.c_str());
}

std::string Device::identifierForVendor() const {
  if (!vendorId_.empty()) return vendorId_;
  readIdentifier();
  return identifier_;
}

std::string Device::identifierProblem() const {
  // An identifier set by hand involves no file, so there is no problem to report.
  if (!vendorId_.empty()) return {};
  readIdentifier();
  return identifierProblem_;
}

}  // namespace ui
