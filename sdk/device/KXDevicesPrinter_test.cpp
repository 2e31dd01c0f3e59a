// The device API's printing calls: routing between the printers and the pinpad's printer
// channel, colour conversion, and both printer slots over simulated printers.
#include <gtest/gtest.h>

#include "testing/sdk/device/KXDevicesTestSupport.h"
#include "sdk/device/PellanSleeve.h"
#include "sdk/printer/Printer.h"
#include "testing/devices/printer/SimulatedPrinter.h"
#include "testing/devices/sleeve/SleeveTestBench.h"

namespace kestra::testing {
namespace {

// Both devices are up from the start, so the first text shows which one is preferred and not
// merely which one is there. Making the pinpad active then turns the same call over to it.
TEST(KXDevicesPrinter, TextGoesToThePrinterFirstAndToThePinpadWhenItIsActive) {
  ApiFixture f;
  // Both fakes write to the one log, so a text that went to the wrong device would show up under
  // that device's name.
  f.drivers.printer0->log = f.events;
  f.drivers.pinpad->log = f.events;
  f.printerState(0, 2);
  f.pinpadState(2);
  EXPECT_TRUE(f.api->prnPrintText("a"));
  ASSERT_TRUE(f.api->setActiveDeviceType(DEVICE_TYPE_PINPAD));
  EXPECT_TRUE(f.api->prnPrintText("b"));
  EXPECT_EQ(f.events->count("printer0.printText:a"), 1u);
  EXPECT_EQ(f.events->count("pinpad.prnPrintText:b"), 1u);
  EXPECT_EQ(f.events->count("printer0.printText:b"), 0u);

  // Transactions exist on the receipt printer only.
  Error e;
  // The pinpad is still the active device here, so a call that only the printer offers fails
  // although printer 0 is connected, and the log must show that the driver was not reached.
  EXPECT_FALSE(f.api->prnStartTransaction(&e));
  EXPECT_EQ(e.code, -7);
  EXPECT_EQ(f.events->count("printer0.prnStartTransaction"), 0u);
}

TEST(KXDevicesPrinter, WithoutADriverCallsFailByConnectionState) {
  ApiFixture f;
  Error e;
  // The two support queries take no error and answer false, while the calls after them also report
  // why they failed.
  EXPECT_FALSE(f.api->tableIsSupported());
  EXPECT_FALSE(f.api->pageIsSupported());
  EXPECT_FALSE(f.api->prnFeedPaper(10, &e));
  EXPECT_EQ(e.code, -20);
  // A call that returns a number falls back to 0, so the error is what tells a failure from a real
  // length of 0.
  EXPECT_EQ(f.api->prnGetMaxLabelLength(&e), 0);
  EXPECT_EQ(e.code, -20);
  // With the hub connected but still no printer, the same kind of failure changes its code from
  // -20 to -7.
  f.hubConnected(true);
  EXPECT_FALSE(f.api->prnPrintBarcode(8, foundation::bytesOf("1"), &e));
  EXPECT_EQ(e.code, -7);
  EXPECT_FALSE(f.api->ppadLoadLogo(KXImage::grey(8, 8, 0), 0, &e));
  EXPECT_EQ(e.code, -7);
}

TEST(KXDevicesPrinter, StatusAndColoursAreConvertedForThePrinter) {
  ApiFixture f;
  f.drivers.printer0->log = f.events;
  f.printerState(0, 2);
  // A marker value: the failed query below must leave it at 7.
  int status = 7;
  Error e;
  EXPECT_FALSE(f.api->prnGetPrinterStatus(&status, &e));
  EXPECT_EQ(e.code, -20);
  EXPECT_EQ(status, 7);
  // With a status other than -1 in the driver the same call succeeds and hands 0x20 on as it is.
  f.drivers.printer0->status = 0x20;
  EXPECT_TRUE(f.api->prnGetPrinterStatus(&status));
  EXPECT_EQ(status, 0x20);

  struct Case {
    std::optional<KXColor> color;
    // The greys lie on both sides of the limit: 3 x 0.5 = 1.5 is not below 1.5 and gives 0, 3 x
    // 0.49 = 1.47 gives 1, and no colour gives -1.
    int expected;
  } cases[] = {{KXColor{0.5, 0.5, 0.5, 1}, 0}, {KXColor{0.49, 0.49, 0.49, 1}, 1}, {std::nullopt, -1}};
  for (const auto& c : cases) {
    // Emptied for each case, so the single entry counted below comes from this case's call.
    f.events->clear();
    EXPECT_TRUE(f.api->pageFillRectangle(c.color));
    EXPECT_EQ(f.events->count("printer0.pageFillRectangle:" + std::to_string(c.expected)), 1u);
  }
}

TEST(KXDevicesPrinter, BothPrinterSlotsPrintOnTheirOwnPrinter) {
  devices::SleeveTestBench bench;
  auto api = KXDevices::create(makePellanDriverFactory(bench.pellan, bench.manager.get()));
  // Two printers of one class; accessories are told apart by name.
  const auto persona = devices::PrinterPersona::scanner();
  auto persona2 = persona;
  persona2.name = "RPX-260B";
  devices::SimulatedPrinter first(devices::SimulatedPrinter::identityFor(persona), bench.folder, persona);
  devices::SimulatedPrinter second(devices::SimulatedPrinter::identityFor(persona2), bench.folder, persona2);
  ASSERT_TRUE(first.attach());
  ASSERT_TRUE(second.attach());
  // Both listed before the search starts: an attach that lands during a search waits for the
  // next one.
  ASSERT_TRUE(bench.runUntil([&] { return bench.registry->connectedAccessories().size() == 2; }));
  api->connect();
  const bool up = bench.runUntil([&] { return api->getConnectedDevicesInfo().size() == 2; });
  ASSERT_TRUE(up);
  ASSERT_TRUE(api->setActiveDeviceType(DEVICE_TYPE_PRINTER));
  for (int index : {0, 1}) {
    // The index picks the slot that the next printing calls use, so each text names the slot it
    // was sent through.
    ASSERT_TRUE(api->setActiveDeviceIndexForType(DEVICE_TYPE_PRINTER, index));
    const std::string text = "slot " + std::to_string(index);
    ASSERT_TRUE(api->prnPrintText(text));
    ASSERT_TRUE(api->prnFlushCache());
  }
  auto printed = [](devices::SimulatedPrinter& p) {
    return p.model().withRenderer([](devices::ReceiptRenderer& r) { return r.lines(); });
  };
  const auto a = printed(first), b = printed(second);
  // Which accessory each slot claimed is the manager's order; each got exactly one text.
  const bool firstHasSlot0 = std::find(a.begin(), a.end(), "slot 0") != a.end();
  // If the first printer holds slot 0, it must show "slot 0" once and "slot 1" not at all, and the
  // second must show "slot 1" once; otherwise the two texts change places.
  EXPECT_EQ(std::count(a.begin(), a.end(), firstHasSlot0 ? "slot 0" : "slot 1"), 1);
  EXPECT_EQ(std::count(b.begin(), b.end(), firstHasSlot0 ? "slot 1" : "slot 0"), 1);
  EXPECT_EQ(std::count(a.begin(), a.end(), firstHasSlot0 ? "slot 1" : "slot 0"), 0);
  api->disconnect();
  // Waits for the disconnect to finish while the simulated printers and the bench still exist.
  EXPECT_TRUE(bench.runUntil([&] { return api->connstate() == 0; }));
}

}  // namespace
}  // namespace kestra::testing
