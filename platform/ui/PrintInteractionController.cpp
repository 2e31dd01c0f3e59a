/*
 * Runs one print request at a time, from the options sheet to the completion. Presenting builds an
 * alert whose text fields hold the choices, and keeps the sheet, the printer list and the
 * completion as state. "Print" reads the fields back by position, checks them and submits a job,
 * while "Cancel" and a dismissal from code end the request with no error. These endings meet in
 * `finish`, which gives up the stored completion before calling it.
 */
#include "platform/ui/PrintInteractionController.h"

#include <regex>

#include "platform/ui/AlertController.h"
#include "platform/ui/Window.h"

namespace ui {
namespace {

std::shared_ptr<PrintService>& service() {
  static std::shared_ptr<PrintService> s;
  return s;
}

// Used in the error text alone; the bound itself is the three-digit check in `print`, so the two
// must change together.
constexpr int kMaxCopies = 999;

// "1-3, 5": pages from 1, each range ascending.
bool validPageRanges(const std::string& text) {
  // The form is checked over the whole text first, so the search below meets only well-formed
  // parts: "1-3, 5" gives 1 to 3, then 5 alone with an empty second group.
  static const std::regex form(R"(\s*\d+\s*(-\s*\d+\s*)?(,\s*\d+\s*(-\s*\d+\s*)?)*)");
  if (!std::regex_match(text, form)) return false;
  static const std::regex part(R"((\d+)\s*(?:-\s*(\d+))?)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), part); it != std::sregex_iterator(); ++it) {
    const std::string a = (*it)[1], b = (*it)[2];
    // At most six digits, so `std::stol` cannot overflow.
    if (a.size() > 6 || b.size() > 6) return false;
    const long from = std::stol(a), to = b.empty() ? from : std::stol(b);
    if (from < 1 || to < from) return false;
  }
  return true;
}

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

PrintInteractionController& PrintInteractionController::shared() {
  static PrintInteractionController c;
  return c;
}

void PrintInteractionController::setPrintService(std::shared_ptr<PrintService> s) { service() = std::move(s); }

bool PrintInteractionController::isPrintingAvailable() { return service() && service()->isAvailable(); }

bool PrintInteractionController::presentAnimated(bool animated, Completion completion) {
  // `completion_` stays set after the sheet is gone until the service answers, so a new sheet is
  // also refused while a job is being submitted.
  if (sheet_ || completion_ || !isPrintingAvailable() || printingItems.empty()) return false;
  Window* window = Window::keyWindow();
  ViewController* top = window ? window->topViewController() : nullptr;
  if (!top) return false;
  // Kept so that `print` checks the typed name against the list this sheet offered.
  destinations_ = service()->destinations();
  std::string message = "Printer Options";
  std::string chosen;
  if (!destinations_.empty()) {
    message += "\nPrinters:";
    for (const auto& d : destinations_) {
      message += (&d == &destinations_.front() ? " " : ", ") + d.name;
      // If several are marked default the last one wins; if none is, the first printer is filled
      // in.
      if (d.isDefault) chosen = d.name;
    }
    if (chosen.empty()) chosen = destinations_.front().name;
  }
  auto sheet = AlertController::make(printInfo.jobName.empty() ? "Print" : printInfo.jobName, message);
  sheet->addTextField([](TextField& f) {
    f.setPlaceholder("Copies");
    f.setAccessibilityLabel("Copies");
    f.setText("1");
    f.setKeyboardType(KeyboardType::NumberPad);
  }, "Copies");
  if (showsPageRange)
    sheet->addTextField([](TextField& f) {
      f.setPlaceholder("All pages");
      f.setAccessibilityLabel("Pages");
      f.setKeyboardType(KeyboardType::NumbersAndPunctuation);
    }, "Pages");
  if (!destinations_.empty())
    sheet->addTextField([chosen](TextField& f) {
      f.setPlaceholder("Printer");
      f.setAccessibilityLabel("Printer");
      f.setText(chosen);
    }, "Printer");
  sheet->addAction(AlertAction::make("Cancel", AlertActionStyle::Cancel, [this](AlertAction&) {
    sheet_.reset();
    finish(false, std::nullopt);
  }));
  sheet->addAction(AlertAction::make("Print", AlertActionStyle::Default, [this](AlertAction&) { print(); }));
  sheet_ = sheet;
  // An empty completion is replaced by one that does nothing, as a set `completion_` marks the
  // request as pending.
  completion_ = completion ? std::move(completion) : [](PrintInteractionController&, bool, const auto&) {};
  if (!top->presentViewController(sheet, animated)) {
    sheet_.reset();
    completion_ = nullptr;
    return false;
  }
  return true;
}

void PrintInteractionController::dismissAnimated(bool animated) {
  if (!sheet_) return;
  auto sheet = std::move(sheet_);
  sheet->dismissViewControllerAnimated(animated, nullptr);
  finish(false, std::nullopt);
}

void PrintInteractionController::print() {
  // Taking the sheet out first makes a second call return at once, and lets the completion see
  // `isPresented()` as false.
  auto sheet = std::move(sheet_);
  if (!sheet) return;
  // Fields come in the order they were added: copies first, pages second when offered, printer
  // last.
  const auto& fields = sheet->textFields();
  PrintJob job;
  job.info = printInfo;
  job.items = printingItems;
  const std::string copies = trimmed(fields.empty() ? std::string() : fields[0]->text());
  if (!copies.empty()) {
    // The length and digit checks come before `std::stoi`, which therefore neither throws nor
    // overflows; "0" fails the last test, and a blank field keeps the job's default of 1.
    if (copies.size() > 3 || copies.find_first_not_of("0123456789") != std::string::npos || std::stoi(copies) < 1)
      return finish(false, foundation::Error(kPrintErrorDomain, kPrintJobFailedError,
                                             "The number of copies must be from 1 to " + std::to_string(kMaxCopies)));
    job.copies = std::stoi(copies);
  }
  if (showsPageRange && fields.size() > 1) {
    job.pageRanges = trimmed(fields[1]->text());
    if (!job.pageRanges.empty() && !validPageRanges(job.pageRanges))
      return finish(false, foundation::Error(kPrintErrorDomain, kPrintJobFailedError,
                                             "\"" + job.pageRanges + "\" is not a page range"));
  }
  if (!destinations_.empty()) {
    job.printer = trimmed(fields.back()->text());
    bool known = job.printer.empty();  // the service's default
    for (const auto& d : destinations_) known = known || d.name == job.printer;
    if (!known)
      return finish(false, foundation::Error(kPrintErrorDomain, kPrintJobFailedError,
                                             "There is no printer named \"" + job.printer + "\""));
  }
  auto s = service();
  if (!s || !s->isAvailable())
    return finish(false, foundation::Error(kPrintErrorDomain, kPrintingNotAvailableError, "Printing is not available"));
  // A moved-from optional still holds a value, so `!error` is right whichever argument is
  // evaluated first.
  s->submit(job, [this](std::optional<foundation::Error> error) { finish(!error, std::move(error)); });
}

void PrintInteractionController::finish(bool completed, std::optional<foundation::Error> error) {
  // Emptied before the call, so the completion may present a new sheet itself.
  auto done = std::move(completion_);
  completion_ = nullptr;
  if (done) done(*this, completed, error);
}

}  // namespace ui
