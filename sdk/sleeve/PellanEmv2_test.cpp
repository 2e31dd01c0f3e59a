// The sleeve's EMV kernel and contactless-pass commands against the simulated sleeve's
// scripted kernel: the packets on the wire, the two carriers and the answers read back.

#include <gtest/gtest.h>

#include "testing/devices/base/LogCapture.h"

#include "sdk/foundation/KXDeviceInfo.h"
#include "sdk/foundation/KXTLV.h"
#include "sdk/sleeve/Pellan.h"
#include "sdk/sleeve/PellanImpl.h"
#include "testing/devices/sleeve/SleeveSecurity.h"

namespace kestra {
namespace {
namespace emv2_test {

using devices::SimulatedSleeve;
using devices::SleeveProtocol;
using devices::SleeveSecurity;
using devices::SleeveTestBench;
using foundation::Bytes;

// The model name selects the behaviour under test: the fixtures differ only in this string, yet
// reach the kernel or the pass commands by different routes.
SimulatedSleeve::Options withModel(const std::string& model) {
  SimulatedSleeve::Options o;
  o.config.model = model;
  return o;
}

// Dereferences the parse result without a check, so it must be given well-formed hexadecimal
// literals.
Bytes hex(const char* text) { return *foundation::fromHex(text); }

// Connects a fresh simulated sleeve for each test. The derived fixtures below change only the
// model.
struct Emv2Fixture : ::testing::Test {
  explicit Emv2Fixture(const std::string& model = "XBCMEV") : bench(withModel(model)), security(*bench.sleeve) {
    security.setOnlineRequestOnStart(false);
  }
  // A fatal failure here makes gtest skip the test body, so the tests can use the connection
  // without checking it.
  void SetUp() override { ASSERT_TRUE(bench.connect()); }
  // Must stay declared before security, which is constructed from bench.sleeve and has to be
  // destroyed first.
  SleeveTestBench bench;
  SleeveSecurity security;
};

using PellanEmv2 = Emv2Fixture;

// Amount 1234 fills six BCD bytes as 000000001234 and currency 978 fills two as 0978. The flags
// argument 7 leaves no trace in the packet, and initData follows the tags unchanged.
TEST_F(PellanEmv2, StartPacketCarriesTypeAmountAndCurrencyAsBcdThenTheInitData) {
  ASSERT_TRUE(bench.pellan->emv2SetTransactionType(0, 1234, 978));
  // Requests made while connecting would spoil the counts below, so both heads start from an empty
  // list.
  security.emulatedHead.clearRequests();
  security.head.clearRequests();
  Error error;
  ASSERT_TRUE(bench.pellan->emv2StartTransactionWithFlags(7, hex("DF010105"), &error)) << error.text;

  const auto packets = security.kernelPackets();
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(foundation::toHex(packets.back()), "03009C01009F02060000000012345F2A020978DF010105");
  // The transaction's tags start over with the three parameters.
  EXPECT_EQ(foundation::toHex(bench.pellan->emvTags()), "9C01009F02060000000012345F2A020978");
  // The emulated head was switched on once, whatever head is active, and the real head was
  // left alone; afterwards the real head is active again.
  ASSERT_EQ(security.emulatedHead.requests().size(), 1u);
  EXPECT_EQ(foundation::toHex(security.emulatedHead.requests()[0]), "5100000201" "01");
  EXPECT_TRUE(security.emulatedHead.enabled());
  EXPECT_TRUE(security.head.requests().empty());
  // This query serves as a probe: it goes to the active head, so the single request then seen by
  // the real head shows that the start restored the selection.
  EXPECT_TRUE(bench.pellan->emsrGetDeviceModel().has_value());
  EXPECT_EQ(security.head.requests().size(), 1u);
}

// One connection runs through the commands in turn, so each check looks at the newest kernel
// packet only.
TEST_F(PellanEmv2, KernelCommandsSendTheirTlvPayloadsAndReadTheAnswers) {
  devices::LogCapture log;
  Error error;
  auto info = bench.pellan->emv2GetInfo(&error);
  ASSERT_TRUE(info) << error.text;
  // The first two values are equal because both are read from tag C1; the kernel version comes
  // from C2, where 06 12 reads as 0x612.
  EXPECT_EQ(info->configurationVersion, 0x00010203);
  EXPECT_EQ(info->contactlessConfigurationVersion, 0x00010203);
  EXPECT_EQ(info->emvKernelVersion, 0x612);

  // Key type 1 and index 2 must arrive as 00000402, since 1 * 1024 + 2 is 1026.
  ASSERT_TRUE(bench.pellan->emv2GetTagsEncrypted(hex("5A57"), 2, 1, 2, 0x01020304, &error));
  EXPECT_EQ(foundation::toHex(security.kernelPackets().back()),
            "0700" "C10400000002" "C20400000402" "C3025A57" "C40401020304");
  ASSERT_TRUE(bench.pellan->emv2GetCardTracksEncryptedWithFormat(2, 1, &error));
  EXPECT_EQ(foundation::toHex(security.kernelPackets().back()), "0600C10400000002C20400000001");
  ASSERT_TRUE(bench.pellan->emv2GetTagsPlain(hex("D3D4"), &error));
  EXPECT_EQ(foundation::toHex(security.kernelPackets().back()), "0800C302D3D4");
  ASSERT_TRUE(bench.pellan->emv2LoadContactlessConfiguration(hex("E00101"), &error));
  EXPECT_EQ(foundation::toHex(security.kernelPackets().back()), "0100E00101");
  // Each command names itself in the log before it is sent.
  EXPECT_EQ(log.missing({"PN:* emv2GetInfo", "PN:* emv2LoadConfigurationData"}), std::vector<std::string>{});

  // A cancel that is answered also closes the kernel.
  ASSERT_TRUE(bench.pellan->emv2Initialise(&error));
  EXPECT_TRUE(security.kernelInitialised());
  ASSERT_TRUE(bench.pellan->emv2CancelTransaction(&error));
  // Cancelling sends two packets, and their order matters: the cancel 05 00 is second to last and
  // the close 62 00 is last.
  const auto packets = security.kernelPackets();
  EXPECT_EQ(foundation::toHex(packets[packets.size() - 2]), "0500");
  EXPECT_EQ(foundation::toHex(packets.back()), "6200");
  EXPECT_FALSE(security.kernelInitialised());

  // Stored settings send nothing.
  const size_t before = security.kernelPackets().size();
  EXPECT_TRUE(bench.pellan->emv2SetCardEmulationMode(true, 2, 1));
  EXPECT_TRUE(bench.pellan->emv2SelectApplication(1));
  EXPECT_EQ(security.kernelPackets().size(), before);
}

TEST_F(PellanEmv2, AnAnswerShorterThanTwoBytesIsAnInvalidLength) {
  // Replaces the next answer with one byte, just under the two that emv2Command strips.
  bench.sleeve->withProtocol([](SleeveProtocol& p) { p.nextResult = Bytes{0x02}; });
  Error error;
  EXPECT_FALSE(bench.pellan->emv2GetInfo(&error));
  // A short answer shares its code with a timeout, so the text is what tells the two apart.
  EXPECT_EQ(error.code, -6);
  EXPECT_EQ(error.text, "Invalid data length received");
}

// This model makes feature 10 report the kernel behind the pinpad.
struct PellanEmv2Pinpad : Emv2Fixture {
  PellanEmv2Pinpad() : Emv2Fixture("XBPE") {}
};

TEST_F(PellanEmv2Pinpad, TheKernelBehindThePinpadIsReachedThroughPassThrough3E) {
  Error error;
  ASSERT_TRUE(bench.pellan->emv2Initialise(&error)) << error.text;
  bench.sleeve->withProtocol([](SleeveProtocol& p) {
    // The pass-through byte 3E comes before the unchanged kernel packet 61 00. The next check
    // makes sure that command 55 wasn't used as well.
    EXPECT_EQ(p.lastCommand(0, 0x42), hex("3E6100"));
    EXPECT_FALSE(p.lastCommand(0, 55).has_value());
  });
  EXPECT_TRUE(security.kernelInitialised());
}

// ---- Contactless passes -----------------------------------------------------------------------------

TEST_F(PellanEmv2, PassStartSendsTheE0TemplateAndMakesGoogleKeysOnlyWhenAsked) {
  // E0 holds DFC90C with bit 0 of its second byte set: keys are wanted unless C1 says 2.
  const Bytes e0 = hex("E006DFC90C020101");
  // outer is the caller's input, with an optional C1 placed before the E0 template; keys says
  // whether a key generation command must come first.
  struct Case {
    const char* name;
    Bytes outer;
    bool keys;
  } cases[] = {
      {"no C1", e0, true},
      {"C1 = 1", [&] { Bytes b = hex("C10101"); foundation::append(b, e0); return b; }(), true},
      {"C1 = 2", [&] { Bytes b = hex("C10102"); foundation::append(b, e0); return b; }(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The simulator's list keeps growing over the loop, so each case compares only what was added
    // after this point.
    const size_t before = security.vasCommands().size();
    Error error;
    ASSERT_TRUE(bench.pellan->vasInitWIthData(c.outer, &error)) << error.text;
    const auto commands = security.vasCommands();
    std::vector<std::string> sent;
    for (size_t i = before; i < commands.size(); ++i) sent.push_back(foundation::toHex(commands[i]));
    std::vector<std::string> expected;
    // 46 is command 70 in hexadecimal. Key generation must precede the start, and C1 must not show
    // up in what is sent.
    if (c.keys) expected.push_back("4602");
    expected.push_back("4601E006DFC90C020101");
    EXPECT_EQ(sent, expected);
  }
  Error error;
  // A C1 on its own has no E0 to send, so the call fails as an invalid parameter.
  EXPECT_FALSE(bench.pellan->vasInitWIthData(hex("C10101"), &error));
  EXPECT_EQ(error.code, -9);
  EXPECT_EQ(error.text, "VAS data missing");
}

TEST_F(PellanEmv2, PassKeySlotsAndCollectorTravelAsTheirBytes) {
  Error error;
  uint32_t version = 0;
  // Asked before a key is loaded, so the answer is too short to hold a version. The command is
  // still sent, which is why 461101 appears twice in the list below.
  EXPECT_FALSE(bench.pellan->vasGetECCPrivateKeyVersionAtSlot(1, &version, &error));
  EXPECT_EQ(error.code, -16);
  EXPECT_EQ(error.text, "No key loaded at that slot");
  ASSERT_TRUE(bench.pellan->vasLoadECCPrivateKeyAtSlot(1, hex("A1A2A3"), 0x0102, &error));
  ASSERT_TRUE(bench.pellan->vasGetECCPrivateKeyVersionAtSlot(1, &version, &error));
  EXPECT_EQ(version, 0x0102u);
  ASSERT_TRUE(bench.pellan->vasSetActiveECCPrivateKeyAtSlot(1, &error));
  ASSERT_TRUE(bench.pellan->vasSetCollectorID(0xCAFE0001, &error));
  ASSERT_TRUE(bench.pellan->vasClose(&error));
  std::vector<std::string> sent;
  for (const auto& c : security.vasCommands()) sent.push_back(foundation::toHex(c));
  // Slots take one byte; the version and the collector ID take four, high byte first.
  EXPECT_EQ(sent, (std::vector<std::string>{"461101", "461001A1A2A300000102", "461101", "461301", "4614CAFE0001",
                                            "4600"}));
}

struct PellanEmv2GV : Emv2Fixture {
  PellanEmv2GV() : Emv2Fixture("XBGV") {}
};

TEST_F(PellanEmv2GV, PassReadersWithGVUseCommand72ButKeysAreAlwaysMadeOn70) {
  ASSERT_TRUE(bench.pellan->vasInitWIthData(hex("E006DFC90C020101")));
  ASSERT_TRUE(bench.pellan->vasClose());
  std::vector<std::string> sent;
  for (const auto& c : security.vasCommands()) sent.push_back(foundation::toHex(c));
  // 48 is command 72 and 46 is command 70, so the first entry shows key generation keeping to its
  // own command.
  EXPECT_EQ(sent, (std::vector<std::string>{"4602", "4801E006DFC90C020101", "4800"}));
}

}  // namespace emv2_test
}  // namespace
}  // namespace kestra

namespace kestra {
namespace {
namespace emv2_test {

// A kernel that sends online requests without end does not grow the transaction's tags
// without end; the finish still reaches the delegates with what was kept.
TEST_F(PellanEmv2, TheTransactionsTagsStayBounded) {
  ASSERT_TRUE(bench.pellan->emv2StartTransactionWithFlags(0, std::nullopt));
  // The three parameters take 3 + 9 + 5 = 17 bytes. Measuring the size keeps the final sum
  // independent of that figure.
  const size_t start = bench.pellan->emvTags().size();
  Bytes request = {0x81, 0x00};
  const Bytes tag = hex("DF8101");  // a 3-byte tag, a 2-byte length, 1000 bytes
  request.insert(request.end(), tag.begin(), tag.end());
  // 82 announces two length bytes, and 03 E8 is 1000. With the three tag bytes, each event adds 3
  // + 3 + 1000 = 1006 bytes.
  request.insert(request.end(), {0x82, 0x03, 0xE8});
  request.resize(request.size() + 1000, 0x5A);
  for (int i = 0; i < 40; ++i) bench.sleeve->sendEvent(0, 0x38, request);
  bench.sleeve->sendEvent(0, 0x38, hex("8300C1020000"));
  const Bytes finish = hex("C1020000");
  // Events are handled asynchronously, so the test waits until the kept tags end with the finish's
  // four bytes. The size test comes first, so that end() - 4 can't point before the beginning.
  ASSERT_TRUE(bench.runUntil([&] {
    const Bytes tags = bench.pellan->emvTags();
    return tags.size() >= finish.size() && std::equal(finish.begin(), finish.end(), tags.end() - 4);
  }));
  EXPECT_LE(bench.pellan->emvTags().size(), pellan::kMaxEmvTagBytes);
  // With the start and finish taken away, the rest must be a multiple of 1006. A remainder would
  // mean an event was cut in the middle, leaving tags that no longer decode.
  EXPECT_EQ((bench.pellan->emvTags().size() - start - finish.size()) % 1006, 0u);  // whole events only
}

}  // namespace emv2_test
}  // namespace
}  // namespace kestra
