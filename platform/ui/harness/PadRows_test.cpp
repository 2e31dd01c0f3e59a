// Every field of the platform's own sheets that shows a pad takes what that pad gives, reached as
// a user reaches it: the print sheet's number of copies. The row names the pad the field must
// show; the table of texts and what each pad lets in is the harness's (PadEntries.h).
#include <gtest/gtest.h>

#include "platform/ui/AlertController.h"
#include "platform/ui/PrintInteractionController.h"
#include "platform/ui/Window.h"
#include "platform/ui/harness/PadEntries.h"

namespace ui::harness {
namespace {
namespace platform_pad_rows_test {

// A print service that keeps the jobs it is given.
class KeptJobs : public PrintService {
 public:
  std::vector<PrintJob> jobs;
  bool isAvailable() override { return true; }
  void submit(const PrintJob& job, std::function<void(std::optional<foundation::Error>)> done) override {
    jobs.push_back(job);
    done(std::nullopt);
  }
};

// The copies typed or pasted: what the field holds after a trailing blank is the copies printed.
TEST(PlatformPadRow, PrintInteractionController_presentAnimated) {
  auto window = std::make_shared<Window>();
  auto screen = std::make_shared<ViewController>("Orders");
  window->setRootViewController(screen);
  window->makeKeyAndVisible();
  auto printer = std::make_shared<KeptJobs>();
  PrintInteractionController::setPrintService(printer);
  auto& pc = PrintInteractionController::shared();
  pc.printInfo = {"SO1001", PrintOutputType::General, PrintDuplex::None};
  pc.printingItems = {{{'%', 'P', 'D', 'F'}, "application/pdf", "SO1001.pdf"}};
  ASSERT_TRUE(pc.presentAnimated(true, nullptr));
  AlertController* sheet = pc.sheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_FALSE(sheet->textFields().empty());
  TextField& copies = *sheet->textFields()[0];
  ASSERT_EQ(copies.accessibilityLabel(), "Copies");
  ASSERT_TRUE(copies.isFirstResponder());  // the sheet opens on it
  EXPECT_EQ(padMisses(enterPadTexts(*window, copies, KeyboardType::NumberPad)), std::vector<std::string>{});
  copies.selectAll();
  window->deleteBackward();
  for (char k : std::string("3 ")) window->insertText(std::string(1, k));
  EXPECT_TRUE(sheet->pressAction("Print"));
  ASSERT_EQ(printer->jobs.size(), 1u);
  EXPECT_EQ(printer->jobs[0].copies, 3);
  pc.dismissAnimated(false);
  PrintInteractionController::setPrintService(nullptr);
}

}  // namespace platform_pad_rows_test
}  // namespace
}  // namespace ui::harness
