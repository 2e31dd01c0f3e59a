/*
 * Feeds hand-built scans through notifyBarcode and checks what recording delegates receive, then
 * checks the conversion tables directly. A scan is built by one of the two scan() helpers, the
 * delegates are wrapped by set(), and each callback ends up as a Call that the test compares. The
 * duplicate filter is state shared by the whole process, so the fixture resets it around each of
 * its tests. The delegates are held weakly, which means a test has to keep its own shared_ptr to
 * see the calls.
 */
#include <gtest/gtest.h>

#include "sdk/foundation/KXDelegateList.h"
#include "sdk/foundation/KXUNISDKGlobals.h"

namespace kestra {
namespace {

// The delegates as the drivers hand them over: a set, each called behind the door.
KXDelegateSet<KXBarcodeDelegate> set(std::vector<std::weak_ptr<KXBarcodeDelegate>> delegates) {
  // Takes weak pointers, so a delegate passed as a temporary would be gone once the full
  // expression ends. The tests keep theirs in local variables.
  return {"test", std::move(delegates)};
}

using foundation::Bytes;

// A delegate of the device API that records every barcode callback it receives.
class RecordingDelegate : public KXBarcodeDelegate {
 public:
  // One record fits all four callbacks. The type forms leave `isotype` empty and the isotype forms
  // leave `type` at 0, so `form` tells which of the two fields carries a result.
  struct Call {
    std::string form;  // the selector
    std::string barcode;
    int type = 0;
    std::string isotype;
  };

  // All four callbacks are overridden below, so the selectors given here are what sets one
  // delegate apart from another when notifyBarcode asks responds().
  explicit RecordingDelegate(std::initializer_list<std::string_view> selectors) {
    implements(selectors);
  }
  // Bytes are stored as a string, so that the byte and text forms can be compared with the same
  // expectations.
  void barcodeNSData(const Bytes& b, int type) override {
    calls.push_back({std::string(sel::barcodeNSData_type), std::string(b.begin(), b.end()), type, {}});
  }
  void barcodeData(const std::string& b, int type) override {
    calls.push_back({std::string(sel::barcodeData_type), b, type, {}});
  }
  void barcodeNSData(const Bytes& b, const std::string& iso) override {
    calls.push_back({std::string(sel::barcodeNSData_isotype), std::string(b.begin(), b.end()), 0, iso});
  }
  void barcodeData(const std::string& b, const std::string& iso) override {
    calls.push_back({std::string(sel::barcodeData_isotype), b, 0, iso});
  }

  std::vector<Call> calls;
};

// With every form on offer, the one that gets recorded shows which form notifyBarcode prefers.
std::shared_ptr<RecordingDelegate> allForms() {
  return std::make_shared<RecordingDelegate>(std::initializer_list<std::string_view>{
      sel::barcodeNSData_type, sel::barcodeData_type, sel::barcodeNSData_isotype,
      sel::barcodeData_isotype});
}

// Builds an engine scan: the engine's code byte first, then the text. scan('C', "12345") is six
// bytes long.
Bytes scan(uint8_t code, std::string_view text) {
  Bytes b(1 + text.size());
  b[0] = code;
  std::copy(text.begin(), text.end(), b.begin() + 1);
  return b;
}
// Builds a scan without a separate code byte, for texts that bring their own identifier, such as
// "]Q1hello".
Bytes scan(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Without the resets, a digest stored by one test would suppress the same code in the next, and
// the result would depend on the order of the tests. The count of 49 free slots also relies on
// starting empty.
class BarcodeTest : public ::testing::Test {
 protected:
  void SetUp() override { KXUNISDKGlobals::filterBarcodeReset(); }
  void TearDown() override { KXUNISDKGlobals::filterBarcodeReset(); }
};

TEST_F(BarcodeTest, EngineCodesBecomeTheSdkTypeByMode) {
  // `strip` is the stripUPCZero argument. The last four fields are the expected callback; rows for
  // mode 2 expect type 0, because the isotype form records no type.
  struct Case {
    const char* name;
    Bytes barcode;
    int mode;
    int engine;
    bool strip;
    std::string form;
    std::string code;
    int type;
    std::string iso;
  };
  const Case cases[] = {
      {"opticon C, mode 1", scan('C', "012345678905"), 1, 1, false, "barcodeData:type:", "012345678905", 1, ""},
      {"opticon C, mode 0 keeps the raw code", scan('C', "012345678905"), 0, 1, false, "barcodeData:type:", "012345678905", 'C', ""},
      {"opticon C, mode 2 gives ]E0", scan('C', "012345678905"), 2, 1, false, "barcodeData:isotype:", "012345678905", 0, "]E0"},
      {"opticon unknown letter, mode 1", scan('X', "ABC"), 1, 1, false, "barcodeData:type:", "ABC", -1, ""},
      {"opticon control code stays raw", scan(0x05, "ABC"), 1, 1, false, "barcodeData:type:", "ABC", 5, ""},
      {"motorola converts in every mode", scan(3, "CODE128"), 0, 5, false, "barcodeData:type:", "CODE128", 7, ""},
      {"motorola drops its own identifier", scan(3, "]C0CODE128"), 1, 5, false, "barcodeData:type:", "CODE128", 7, ""},
      {"other engine: raw byte sign-extended", scan(0xF0, "X1"), 1, 2, false, "barcodeData:type:", "X1", -16, ""},
      {"ISO ]E0 13 digits with 0, mode 1", scan("]E00012345678905"), 1, 0, false, "barcodeData:type:", "0012345678905", 1, ""},
      {"ISO ]E0 13 digits with 0, stripped", scan("]E00012345678905"), 1, 0, true, "barcodeData:type:", "012345678905", 1, ""},
      {"ISO ]E0 13 digits, EAN-13", scan("]E04006381333931"), 1, 0, true, "barcodeData:type:", "4006381333931", 14, ""},
      {"ISO ]E0 8 digits is UPC-E in mode 1", scan("]E001234565"), 1, 0, false, "barcodeData:type:", "01234565", 41, ""},
      {"ISO ]E0 8 digits stays 1 in mode 0", scan("]E001234565"), 0, 0, false, "barcodeData:type:", "01234565", 1, ""},
      {"ISO ]Q1 is QR", scan("]Q1hello"), 0, 0, false, "barcodeData:type:", "hello", 32, ""},
      {"ISO mode 2 passes the identifier", scan("]C0ABC"), 2, 0, false, "barcodeData:isotype:", "ABC", 0, "]C0"},
      {"ISO unknown identifier", scan("]Z9ABC"), 1, 0, false, "barcodeData:type:", "ABC", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Implements the text forms alone, so notifyBarcode has to pass over its first choice, the
    // bytes form, in every row.
    auto d = std::make_shared<RecordingDelegate>(std::initializer_list<std::string_view>{
        sel::barcodeData_type, sel::barcodeData_isotype});
    // Scan mode 0 keeps the duplicate filter out of play. The table repeats codes such as
    // "012345678905", and with filtering the later rows would get no callback.
    KXUNISDKGlobals::notifyBarcode(set({d}), c.barcode, c.mode, 0, c.engine, c.strip);
    ASSERT_EQ(d->calls.size(), 1u);
    EXPECT_EQ(d->calls[0].form, c.form);
    EXPECT_EQ(d->calls[0].barcode, c.code);
    if (c.form == "barcodeData:type:") {
      EXPECT_EQ(d->calls[0].type, c.type);
    }
    EXPECT_EQ(d->calls[0].isotype, c.iso);
  }
}

TEST_F(BarcodeTest, EachDelegateGetsExactlyOneCallbackOfTheFormItPrefers) {
  auto both = allForms();
  auto textOnly = std::make_shared<RecordingDelegate>(
      std::initializer_list<std::string_view>{sel::barcodeData_type});
  auto isoOnly = std::make_shared<RecordingDelegate>(
      std::initializer_list<std::string_view>{sel::barcodeData_isotype});
  auto none = std::make_shared<RecordingDelegate>(std::initializer_list<std::string_view>{});
  // Outlives its delegate: `gone` is destroyed at the end of the inner scope, which leaves an
  // expired weak pointer to put in the list.
  std::weak_ptr<KXBarcodeDelegate> released;
  {
    auto gone = allForms();
    released = gone;
  }
  // The expired entry stands second, so the calls recorded by the delegates after it show that
  // delivery carries on past it.
  const std::vector<std::weak_ptr<KXBarcodeDelegate>> delegates = {both, released, textOnly,
                                                                   isoOnly, none};

  KXUNISDKGlobals::notifyBarcode(set(delegates), scan('C', "12345"), 1, 0, 1, false);
  ASSERT_EQ(both->calls.size(), 1u);
  EXPECT_EQ(both->calls[0].form, "barcodeNSData:type:");
  ASSERT_EQ(textOnly->calls.size(), 1u);
  EXPECT_EQ(textOnly->calls[0].form, "barcodeData:type:");
  EXPECT_TRUE(isoOnly->calls.empty());
  EXPECT_TRUE(none->calls.empty());

  // The same list in mode 2 swaps the roles: `isoOnly` now gets its call, while `textOnly` stays
  // at the one from mode 1.
  KXUNISDKGlobals::notifyBarcode(set(delegates), scan('C', "12345"), 2, 0, 1, false);
  ASSERT_EQ(both->calls.size(), 2u);
  EXPECT_EQ(both->calls[1].form, "barcodeNSData:isotype:");
  EXPECT_EQ(textOnly->calls.size(), 1u);
  ASSERT_EQ(isoOnly->calls.size(), 1u);
  EXPECT_EQ(isoOnly->calls[0].isotype, "]E0");

  // Type mode -1 and unknown modes deliver nothing.
  KXUNISDKGlobals::notifyBarcode(set(delegates), scan('C', "12345"), -1, 0, 1, false);
  KXUNISDKGlobals::notifyBarcode(set(delegates), scan('C', "12345"), 3, 0, 1, false);
  EXPECT_EQ(both->calls.size(), 2u);
}

TEST_F(BarcodeTest, NoDuplicatesModeDropsRepeatsUntilReset) {
  auto d = allForms();
  const std::vector<std::weak_ptr<KXBarcodeDelegate>> list = {d};
  // Returns how many callbacks this one scan caused, 1 when delivered and 0 when dropped, so the
  // checks do not depend on the running total.
  auto deliver = [&](const std::string& code) {
    const size_t before = d->calls.size();
    KXUNISDKGlobals::notifyBarcode(set(list), scan(0x0D, code), 0, MODE_MULTI_SCAN_NO_DUPLICATES, 0, false);
    return d->calls.size() - before;
  };
  EXPECT_EQ(deliver("A1"), 1u);
  EXPECT_EQ(deliver("A1"), 0u);
  // Another engine code with the same code bytes is still a duplicate: the code is compared.
  KXUNISDKGlobals::notifyBarcode(set(list), scan(0x0E, "A1"), 0, MODE_MULTI_SCAN_NO_DUPLICATES, 0, false);
  EXPECT_EQ(d->calls.size(), 1u);
  // Other scan modes do not filter.
  KXUNISDKGlobals::notifyBarcode(set(list), scan(0x0D, "A1"), 0, 1, 0, false);
  EXPECT_EQ(d->calls.size(), 2u);

  KXUNISDKGlobals::filterBarcodeReset();
  // Stores A1 again as the first of the 49 entries, which is why the loop that fills the filter
  // starts at 2.
  EXPECT_EQ(deliver("A1"), 1u);

  // 49 codes are remembered; the 50th is delivered but not remembered.
  for (int i = 2; i <= 49; ++i) EXPECT_EQ(deliver(std::string(1, 'A').append(std::to_string(i))), 1u);
  EXPECT_EQ(deliver("A50"), 1u);
  // The same code again gets through because the filter was already full when it first came.
  EXPECT_EQ(deliver("A50"), 1u);
  // A full filter still recognises what it holds, and A49 took the last slot.
  EXPECT_EQ(deliver("A49"), 0u);
}

// The digest is stored before the delegates are looked at. A scan that reached nobody therefore
// still suppresses its repeat for a delegate that joins later.
TEST_F(BarcodeTest, EmptyDelegateListStillRecordsTheDigest) {
  KXUNISDKGlobals::notifyBarcode(set({}), scan(0x0D, "Z9"), 0, MODE_MULTI_SCAN_NO_DUPLICATES, 0, false);
  auto d = allForms();
  KXUNISDKGlobals::notifyBarcode(set({d}), scan(0x0D, "Z9"), 0, MODE_MULTI_SCAN_NO_DUPLICATES, 0, false);
  EXPECT_TRUE(d->calls.empty());
}

TEST_F(BarcodeTest, ADelegateThatThrowsDoesNotStopTheOthers) {
  class Throwing : public KXBarcodeDelegate {
   public:
    Throwing() { implements({sel::barcodeData_type}); }
    void barcodeData(const std::string&, int) override { throw std::runtime_error("boom"); }
  };
  auto bad = std::make_shared<Throwing>();
  auto good = allForms();
  // The throwing delegate comes first, so `good` is reached just when the exception is contained
  // within the single call. Mode 1 is needed, since it selects the callback that throws.
  EXPECT_NO_THROW(KXUNISDKGlobals::notifyBarcode(set({bad, good}), scan('C', "1"), 1, 0, 1, false));
  EXPECT_EQ(good->calls.size(), 1u);
}

// Needs no fixture, as the conversions do not touch the duplicate filter.
TEST(BarcodeTablesTest, NamesAndConversions) {
  EXPECT_EQ(KXUNISDKGlobals::barcodeType2Text(1, 0), "UPC");
  EXPECT_EQ(KXUNISDKGlobals::barcodeType2Text(1, 2), "UPC-A");
  EXPECT_EQ(KXUNISDKGlobals::barcodeType2Text(32, 1), "QR Code");
  EXPECT_EQ(KXUNISDKGlobals::barcodeType2Text(35, 1), "Reserved");
  EXPECT_EQ(KXUNISDKGlobals::barcodeType2Text(61, 1), "Micro QRCode");
  EXPECT_EQ(KXUNISDKGlobals::barcodeType2Text(62, 1), "Unknown");
  EXPECT_EQ(KXUNISDKGlobals::barcodeType2Text(0, 1), "Unknown");

  // Runs one number through all three converters to show that their code spaces are unrelated: 74
  // is 'J' and gives 46 for the first, 46 for the second, and 31 for the third.
  struct Conv { int code; int opticon; int motorola; int intermec; };
  const Conv convs[] = {
      {'A', 13, -1, -1}, {'y', 16, -1, -1}, {'z', -1, -1, -1}, {'@', -1, -1, -1},
      {1, -1, 5, 14},    {8, -1, 1, 42},    {85, 6, 56, -1},   {100, 26, 57, -1},
      {154, -1, 28, -1}, {74, 46, 46, 31},  {38, -1, 24, 16},  {60, -1, -1, -1},
  };
  for (const auto& c : convs) {
    SCOPED_TRACE(c.code);
    // The cast turns 154 into -102, which covers the lower bound of the index check.
    EXPECT_EQ(KXUNISDKGlobals::opticonBarType2Extended(static_cast<signed char>(c.code)), c.opticon);
    EXPECT_EQ(KXUNISDKGlobals::motorolaBarType2Extended(static_cast<unsigned char>(c.code)), c.motorola);
    EXPECT_EQ(KXUNISDKGlobals::intermecBarType2Extended(c.code), c.intermec);
  }

  EXPECT_EQ(KXUNISDKGlobals::extendedBarType2ISO(41), "]E0");
  EXPECT_EQ(KXUNISDKGlobals::extendedBarType2ISO(45), "]E3");
  EXPECT_EQ(KXUNISDKGlobals::extendedBarType2ISO(58), "]e1");
  EXPECT_EQ(KXUNISDKGlobals::extendedBarType2ISO(-1), "]X0");
  EXPECT_EQ(KXUNISDKGlobals::isoBarType2Normal("]X5", ""), 14);
  EXPECT_EQ(KXUNISDKGlobals::isoBarType2Normal("]S1", ""), -1);
  EXPECT_EQ(KXUNISDKGlobals::isoBarType2Normal("]L3", ""), 29);
  // Two characters are enough here, because the code is consulted for "]E0" and "]E3" alone.
  EXPECT_EQ(KXUNISDKGlobals::isoBarType2Normal("]E7", "12"), 13);
  EXPECT_EQ(KXUNISDKGlobals::isoBarType2Normal("]J1", ""), -1);
}

}  // namespace
}  // namespace kestra
