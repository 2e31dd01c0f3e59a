// The activity viewer, answer reading, request-error wording and the inactivity time-out.
#include <utility>

#include "app/core/AlertClass.h"
#include "app/core/AppNames.h"
#include "app/core/UserDefaultsKeys.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/OverlayViewController.h"
#include "app/core/SoapAnswer.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Values.h"
#include "platform/net/HttpClient.h"

namespace orvo {

// Without a window nothing is built or shown. The controller is made once and reused by later
// calls, and a plain OverlayViewController stands in when the interface "OverlayView" yields none.
// The frame comes from the window's size at that first call.
void OrvoMobileAppDelegate::showOV() {
  if (!window) return;
  if (!ovController_) {
    ovController_ = ui::viewControllerFromInterface<OverlayViewController>("OverlayView");
    if (!ovController_) ovController_ = std::make_shared<OverlayViewController>();
    auto& v = ovController_->view();
    v.setFrame(ui::Rect(0, 0, window->bounds().size.width, window->bounds().size.height));
    v.setBackgroundColor(ui::Color::black());
    v.setAlpha(0.5);
  }
  window->addSubview(ovController_->viewPtr());
}

void OrvoMobileAppDelegate::hideOV() {
  // The isViewLoaded test avoids building a view only to take it off the window.
  if (ovController_ && ovController_->isViewLoaded()) ovController_->view().removeFromSuperview();
}

// An id of 0 marks a hold already ended, so release() followed by the destructor ends it once.
// Real ids start at 1, because holdActivityViewer increments its counter before using it.
void OrvoMobileAppDelegate::ActivityHold::release() {
  if (id_ == 0) return;
  const std::uint64_t id = std::exchange(id_, 0);
  // The last copy of a hold may go on a worker: the viewer is the main thread's.
  foundation::MainQueue::runOrPost([app = app_, alive = alive_, id] {
    // The posted step can run after the delegate has gone. The raw pointer is therefore used only
    // while the delegate's activityAlive_ token still lives.
    if (!alive.expired()) app->endActivityHold(id);
  });
}

// The hold is recorded even when a viewer is already up and keeps its earlier text. The recorded
// text is what hideActivityViewer falls back to.
std::shared_ptr<OrvoMobileAppDelegate::ActivityHold> OrvoMobileAppDelegate::holdActivityViewer(const std::string& text) {
  const std::uint64_t id = ++nextActivityHold_;
  activityHolds_.emplace_back(id, text);
  showActivityViewerNow(text);
  return std::shared_ptr<ActivityHold>(new ActivityHold(this, activityAlive_, id));
}

// With holds 1 and 2, ending 1 leaves the viewer up for 2, and ending 2 hides it unless a screen's
// own showActivityViewer is still open. An id no longer in the list removes nothing.
void OrvoMobileAppDelegate::endActivityHold(std::uint64_t id) {
  std::erase_if(activityHolds_, [id](const auto& hold) { return hold.first == id; });
  if (!activityHolds_.empty() || activityShownByScreen_) return;
  hideActivityViewerNow();
}

void OrvoMobileAppDelegate::showActivityViewer(const std::string& text) {
  // Set even when a hold already shows the viewer, so that the end of the last hold does not hide
  // what the screen asked for.
  activityShownByScreen_ = true;
  showActivityViewerNow(text);
}

void OrvoMobileAppDelegate::hideActivityViewer() {
  activityShownByScreen_ = false;
  // A work still under way keeps its viewer, with its own text.
  if (!activityHolds_.empty()) {
    // The newest hold's text replaces the screen's. With holds taken while there was no window,
    // indicatorOn_ is false and there is nothing to relabel.
    if (indicatorOn_) actLabelText_->setText(activityHolds_.back().second);
    return;
  }
  hideActivityViewerNow();
}

void OrvoMobileAppDelegate::showActivityViewerNow(const std::string& text) {
  // The first text wins: a second call while the viewer is up changes nothing on the window. The
  // overlay goes in before the labels and the wheel, so that they are not dimmed by it.
  if (indicatorOn_ || !window) return;
  showOV();
  actLabel_->setNumberOfLines(3);
  actLabel_->setFont(ui::Font::boldSystemFont(17));
  actLabel_->setText("");
  actLabel_->setTextColor(ui::Color::whiteColor());
  actLabel_->setTextAlignment(ui::TextAlignment::Center);
  window->addSubview(actLabel_);
  actLabelText_->setNumberOfLines(10);
  actLabelText_->setFont(ui::Font::systemFont(10));
  actLabelText_->setText(text);
  actLabelText_->setTextColor(ui::Color::whiteColor());
  actLabelText_->setBackgroundColor(ui::Color::clear());
  actLabelText_->setTextAlignment(ui::TextAlignment::Left);
  window->addSubview(actLabelText_);
  activityWheel_->startAnimating();
  window->addSubview(activityWheel_);
  indicatorOn_ = true;
}

void OrvoMobileAppDelegate::hideActivityViewerNow() {
  // Makes a repeated hide a no-op.
  if (!indicatorOn_) return;
  activityWheel_->stopAnimating();
  activityWheel_->removeFromSuperview();
  actLabel_->removeFromSuperview();
  actLabelText_->removeFromSuperview();
  indicatorOn_ = false;
  hideOV();
}

void OrvoMobileAppDelegate::networkActivityStarted() {
  ui::Application::shared().setNetworkActivityIndicatorVisible(true);
}

void OrvoMobileAppDelegate::networkActivityStopped() {
  ui::Application::shared().setNetworkActivityIndicatorVisible(false);
}

std::optional<std::string> OrvoMobileAppDelegate::parseXmlData(const std::string& answer,
                                                               const std::string& funcName) {
  // soapResultText fills this in. The alert depends on failure.failed alone, so an empty result
  // without a failure raises none.
  SoapAnswerFailure failure;
  auto text = soapResultText(answer, funcName, &failure);
  if (failure.failed)
    AlertClass::showLegacy("Error",
                           AlertClass::exceptionMessage("-[OrvoMobileAppDelegate parseXmlData:funcName:]",
                                                        failure.name, failure.reason),
                           "OK", weak_from_this());
  return text;
}

void OrvoMobileAppDelegate::errorResponseData(const ServiceFailure& failure) {
  // Ends only the screen's own viewer; one that another work still holds stays up behind the
  // message.
  hideActivityViewer();
  networkActivityStopped();
  if (failure.notSent) {
    // The request was never sent and the user has already been told; nothing more.
    globalSO_.currSoapFuncName.clear();
    return;
  }
  std::string message;
  if (failure.error) {
    const foundation::Error& e = *failure.error;
    // A reference, not a copy: the name must not be cleared until the message has been chosen.
    const std::string& func = globalSO_.currSoapFuncName;
    switch (e.code) {
      case net::kUrlErrorCannotConnectToHost:
      case net::kUrlErrorCannotFindHost:
        message = e.text + "\nPlease check your Server IP.";
        break;
      case net::kUrlErrorTimedOut:
        // The e-mail operations are given a short wait on purpose: a server that took the
        // request and is still working has scheduled the job. One never reached has not.
        if (!failure.requestSent)
          message = e.text + "\nPlease try it again.";
        else if (func == "SendSOEmail")
          message = "The email job has been scheduled in the server.";
        else if (func == "PrintSOandEmailbyServer")
          message = "'Print SO & E-mail' has been done successfully.\n(email job has been scheduled in the server)";
        else if (func == "PrintALLandEmailbyServer")
          message = "'Print ALL & E-mail' has been done successfully.\n(email job has been scheduled in the server)";
        else
          message = e.text + "\nPlease try it again.";
        break;
      default:
        message = e.text;
    }
  } else {
    // No transport error is present here, so the HTTP status is the cause named: 500 gives
    // "Webservice Server Error : 500".
    message = "Webservice Server Error : " + std::to_string(failure.httpStatus) +
              "\n Please check your server.";
  }
  globalSO_.currSoapFuncName.clear();
  AlertClass::showLegacy(kRequestFailureTitle, message, "OK", weak_from_this());
}

void OrvoMobileAppDelegate::timeOutInit() {
  // The old timer goes first because timeOutStart returns early when the stored value arms
  // nothing, which would otherwise leave the former time-out running.
  if (timeOutTimer_) timeOutTimer_->invalidate();
  timeOutTimer_.reset();
  timeOutStart();
}

void OrvoMobileAppDelegate::timeOutStart() {
  const nlohmann::json stored = foundation::UserDefaults::standard().objectForKey(defaults::timeOut);
  timeOut_ = stored.is_null() ? std::string() : foundation::textValue(stored);
  // An absent, non-numeric or non-positive value arms nothing: the time-out is treated as off
  // rather than firing at once. Nor does one above the longest time-out.
  const auto interval = timeOutInterval(foundation::doubleValue(std::string_view(timeOut_)));
  if (!interval) return;
  if (timeOutTimer_) timeOutTimer_->invalidate();
  // The delegate owns the timer, so a strong pointer in its callback would keep both alive in a
  // cycle.
  std::weak_ptr<OrvoMobileAppDelegate> weak = shared_from_this();
  timeOutTimer_ = foundation::Timer::scheduled(
      *interval, false,
      [weak](foundation::Timer&) {
        if (auto self = weak.lock()) self->timeOutGoLogin();
      },
      &foundation::RunLoop::main());
}

std::optional<foundation::Duration> OrvoMobileAppDelegate::timeOutInterval(double minutes) {
  // Compared as a double, before the single-precision reading: a float of 1e39 is infinity.
  if (!(minutes > 0 && minutes <= double(kMaxTimeOutMinutes))) return std::nullopt;
  const float asStored = float(minutes);
  // 15 minutes give 900 seconds; the upper limit of 525600 gives 31,536,000. Both minute values
  // are exact in single precision.
  return std::chrono::duration_cast<foundation::Duration>(std::chrono::duration<double>(double(asStored) * 60.0));
}

void OrvoMobileAppDelegate::timeOutEnd() {
  if (timeOutTimer_) timeOutTimer_->invalidate();
  timeOutTimer_.reset();
}

// The spent timer is dropped before the warning appears, so isTimeOutArmed() is false while the
// user decides. exitWarning_ must be set before exitTimerStart, which takes the alert from it.
void OrvoMobileAppDelegate::timeOutGoLogin() {
  if (timeOutTimer_) timeOutTimer_->invalidate();
  timeOutTimer_.reset();
  exitWarning_ = AlertClass::displayAlert(shared_from_this(), kTimeOutAlertTag, 2, kAppAlertTitle,
                                          "Orvo Mobile will be shut down.\n If you want to cancel it\n Please press 'NO'.",
                                          AnswerEffect::ChangesNothing);
  exitTimerStart();
}

// The countdown is the warning's own: it brings the warning in front of any alert standing,
// and its seconds run only while the warning can be seen and answered.
void OrvoMobileAppDelegate::exitTimerStart() {
  auto warning = exitWarning_.lock();
  // No countdown runs once the warning has gone.
  if (!warning) return;
  std::weak_ptr<OrvoMobileAppDelegate> weak = shared_from_this();
  warning->startCountdown(std::chrono::seconds(1), [weak] {
    if (auto self = weak.lock()) self->timeOutExitUpdater();
  });
}

void OrvoMobileAppDelegate::exitTimerStop() {
  if (auto warning = exitWarning_.lock()) warning->stopCountdown();
  // Forgetting the warning means a later exitTimerStart does nothing until timeOutGoLogin stores a
  // new one.
  exitWarning_.reset();
}

void OrvoMobileAppDelegate::timeOutExitUpdater() {
  // The first tick shows 9; the tenth shows 0, stops the countdown and ends the program.
  ++exitSeconds_;
  ovOn(std::to_string(kExitCountdownSeconds - exitSeconds_));
  if (exitSeconds_ >= kExitCountdownSeconds) {
    exitTimerStop();
    ui::Application::shared().exit(0);
  }
}

void OrvoMobileAppDelegate::ovOn(const std::string& text) {
  timerLabel_->setNumberOfLines(3);
  timerLabel_->setFont(ui::Font::boldSystemFont(100));
  timerLabel_->setText(text);
  timerLabel_->setBackgroundColor(ui::Color::clear());
  timerLabel_->setTextColor(ui::Color::red());
  timerLabel_->setTextAlignment(ui::TextAlignment::Center);
  if (window) window->addSubview(timerLabel_);
}

void OrvoMobileAppDelegate::yesTimeout() {
  exitTimerStop();
  ui::Application::shared().exit(0);
}

// The count returns to 0 so that the next warning starts afresh, and timeOutInit reads the setting
// again before arming the next full interval.
void OrvoMobileAppDelegate::noTimeout() {
  exitTimerStop();
  timerLabel_->removeFromSuperview();
  exitSeconds_ = 0;
  timeOutInit();
}

void OrvoMobileAppDelegate::clickedButtonAtIndex(ui::AlertView& alert, int buttonIndex) {
  // The error alerts raised in this file name this delegate as well, and their single "OK" must
  // not be taken for button 0 of the warning, which exits.
  if (alert.tag() != kTimeOutAlertTag) return;
  if (buttonIndex == 0)
    yesTimeout();
  else
    noTimeout();
}

}  // namespace orvo
