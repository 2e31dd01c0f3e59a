/*
 * Fetches documents one at a time and hands them to the print controller as a single job. One
 * shared run passes through the callbacks: each answer adds an item and asks for the next, and
 * once every address has its item the sheet is presented. A run that cannot go on passes through
 * notStarted, which clears the activity display, shows the alert and only then reports the
 * outcome.
 */
#include "app/orders/ServerPdfPrint.h"

#include <memory>

#include "app/core/AlertClass.h"
#include "app/core/AppNames.h"
#include "app/core/OrvoMobileAppDelegate.h"
#include "app/core/ScreenRequest.h"
#include "platform/ui/PrintInteractionController.h"
#include "platform/ui/Text.h"
#include "platform/ui/ViewController.h"

namespace orvo {

namespace {

constexpr const char* kPrinterUnavailable = "Printer is not available.\n Check your iPod and Printer.";

// Shared by the pending callbacks, so it outlives the call that made it. Items are only appended,
// in the order of `urls`.
struct PrintRun {
  std::vector<std::string> urls;
  std::vector<ui::PrintItem> items;
  std::string jobName;
  std::function<void(PrintOutcome)> done;
};

void finish(const std::shared_ptr<PrintRun>& run, PrintOutcome outcome) {
  if (run->done) run->done(outcome);
}

void notStarted(ui::ViewController& screen, const std::shared_ptr<PrintRun>& run, const std::string& message,
                PrintOutcome outcome = PrintOutcome::NotStarted) {
  if (auto* app = OrvoMobileAppDelegate::shared()) {
    app->networkActivityStopped();
    app->hideActivityViewer();
  }
  AlertClass::displayAlert(screen.self<ui::ViewController>(), 0, 1, kAppAlertTitle, message);
  finish(run, outcome);
}

void present(ui::ViewController& screen, const std::shared_ptr<PrintRun>& run) {
  auto& controller = ui::PrintInteractionController::shared();
  controller.printInfo = {run->jobName, ui::PrintOutputType::General, ui::PrintDuplex::None};
  controller.showsPageRange = true;
  controller.printingItems = run->items;
  const bool shown = controller.presentAnimated(
      true, [run](ui::PrintInteractionController&, bool completed, const std::optional<foundation::Error>& error) {
        // Completion is tested first, so an error counts only for a job that did not complete;
        // neither of the two means cancelled.
        finish(run, completed ? PrintOutcome::Printed : error ? PrintOutcome::Failed : PrintOutcome::Cancelled);
      });
  if (auto* app = OrvoMobileAppDelegate::shared()) {
    app->networkActivityStopped();
    app->hideActivityViewer();
  }
  if (!shown) notStarted(screen, run, kPrinterUnavailable, PrintOutcome::PrinterUnavailable);
}

void fetchNext(ui::ViewController& screen, const std::shared_ptr<PrintRun>& run) {
  // The item count is also the index of the next address: with three urls and one item, urls[1] is
  // fetched next.
  if (run->items.size() == run->urls.size()) {
    present(screen, run);
    return;
  }
  const std::string url = run->urls[run->items.size()];
  ScreenRequest r;
  r.operation = "PrintDocument";
  r.url = url;
  r.get = true;
  r.reading = AnswerReading::Raw;
  r.showActivity = false;
  r.requestMethod = "-[SoapPrint airPrintFunc:]";
  r.answerMethod = "-[SoapPrint airPrintFunc:]";
  // Held weakly so that a waiting request does not keep the screen alive. An answer that arrives
  // after the screen has gone is dropped, without an alert or a call to `done`.
  std::weak_ptr<ui::ViewController> weak = screen.self<ui::ViewController>();
  sendScreenRequest(
      screen, std::move(r),
      [weak, run, url](const RequestAnswer& a) {
        auto s = weak.lock();
        if (!s) return;
        if (a.data.empty()) {
          notStarted(*s, run, "The document could not be fetched.\n" + url);
          return;
        }
        ui::PrintItem item;
        item.data.assign(a.data.begin(), a.data.end());
        // "a/b/SO1.pdf" gives "SO1.pdf"; without a slash, npos + 1 wraps to 0 and the whole
        // address is the name.
        item.name = url.substr(url.find_last_of('/') + 1);
        run->items.push_back(std::move(item));
        fetchNext(*s, run);
      },
      [weak, run, url](const ServiceFailure&) {
        if (auto s = weak.lock()) notStarted(*s, run, "The document could not be fetched.\n" + url);
      });
}

}  // namespace

void printServerDocuments(ui::ViewController& screen, std::vector<std::string> urls, const std::string& jobName,
                          std::function<void(PrintOutcome)> done) {
  auto run = std::make_shared<PrintRun>();
  run->urls = std::move(urls);
  run->jobName = jobName;
  run->done = std::move(done);
  if (!ui::PrintInteractionController::isPrintingAvailable()) {
    notStarted(screen, run, kPrinterUnavailable, PrintOutcome::PrinterUnavailable);
    return;
  }
  // Without this check, zero items would equal zero urls in fetchNext and an empty sheet would be
  // presented.
  if (run->urls.empty()) {
    notStarted(screen, run, "The document could not be fetched.");
    return;
  }
  fetchNext(screen, run);
}

}  // namespace orvo
