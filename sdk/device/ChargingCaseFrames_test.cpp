/*
 * Checks the case's byte formats against hex strings, then the header reader for its firmware
 * files. The reply and frame tests pass a buffer through the scanners and look at both the result
 * and the bytes left, since a reader depends on the remainder to carry on with its next read. The
 * firmware test builds its files in memory with `packCaseName`, so packing and reading the name
 * are tested together.
 */
#include "sdk/device/ChargingCaseFrames.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/foundation/Bytes.h"
#include "sdk/device/FirmwareLoader.h"
#include "sdk/device/ProtocolControl.h"

namespace kestra::chargingcase {
namespace {

using foundation::fromHex;
using foundation::toHex;

TEST(ChargingCaseFrames, CommandsHaveTheCaseLayout) {
  EXPECT_EQ(toHex(controlMessage(kControlCurrent, {0xE8, 0x03})), "5AA509E803000000");
  // Seven data bytes are given but only five fit, so the trailing 5 and 6 are dropped.
  EXPECT_EQ(toHex(controlMessage(kControlInquiry, {0x80, 1, 2, 3, 4, 5, 6})), "5AA50A8001020304");
  // Create store for a 300-byte image.
  EXPECT_EQ(toHex(bootloaderFrame(kBootCreateStore, {0x2C, 0x01, 0, 0, 0})), "DEC00D00200000002C01000000");
  // Without a payload the length is the header's own 8; the frame above has five payload bytes and
  // so 13, or 0D.
  EXPECT_EQ(toHex(bootloaderFrame(kBootVerify)), "DEC0080040000000");
}

TEST(ChargingCaseFrames, ControlRepliesAreReadAcrossNoiseAndBursts) {
  struct Case {
    const char* name;
    const char* bytes;
    std::vector<std::string> posted;
    size_t left;  // bytes left unread
  };
  // The two partial rows differ from noise in a long read: below eight bytes nothing is dropped,
  // so even the leading 00 11 22 of the last row stays and all six bytes are left.
  const Case cases[] = {
      {"capacity", "5AA5084B0E740000", {kDemo1ReceivedBatteryCapacity}, 0},
      {"two in one read", "5AA5084B0E7400005AA5066202000000",
       {kDemo1ReceivedBatteryCapacity, kDemo1ReceivedBatteryHealth}, 0},
      {"noise first", "00115AA5084B0E740000", {kDemo1ReceivedBatteryCapacity}, 0},
      {"seven bytes", "5AA5084B0E7400", {}, 7},
      {"unknown identifier consumed", "5AA5030000000000", {}, 0},
      {"noise then a partial message", "0011225AA508", {}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes buffer = *fromHex(c.bytes);
    CaseReportedValues v;
    std::vector<std::string> posted;
    applyControlReplies(buffer, v, [&](const char* n) {
      posted.push_back(n);
      return true;
    });
    EXPECT_EQ(posted, c.posted);
    EXPECT_EQ(buffer.size(), c.left);
  }
  Bytes burst = *fromHex("5AA5084B0E7400005AA5066202000000");
  CaseReportedValues v;
  // Values are stored even with no callback to tell. 4B is 75, 0E 74 is 3700, 62 is 98 and 02 00
  // is 512; the inquiry kind is 3 because the health reply came last.
  applyControlReplies(burst, v, nullptr);
  EXPECT_EQ(v.batteryCapacity, 75);
  EXPECT_EQ(v.batteryVoltage, 3700);
  EXPECT_EQ(v.batteryHealth, 98);
  EXPECT_EQ(v.batteryChargeCount, 512);
  EXPECT_EQ(v.batteryInquiry, 3);
}

// A receiver gone inside its notification (the case let go from its delegate's callback):
// the read stops there, and the next message of the burst is neither taken nor stored.
TEST(ChargingCaseFrames, AReceiverGoneInsideItsNotificationStopsTheRead) {
  Bytes burst = *fromHex("5AA5084B0E7400005AA5066202000000");
  CaseReportedValues v;
  std::vector<std::string> posted;
  applyControlReplies(burst, v, [&](const char* n) {
    posted.push_back(n);
    return false;
  });
  EXPECT_EQ(posted, std::vector<std::string>{kDemo1ReceivedBatteryCapacity});
  // The first message is gone and the second is whole, so a later read could still take it.
  EXPECT_EQ(toHex(burst), "5AA5066202000000");
  EXPECT_EQ(v.batteryCapacity, 75);
  EXPECT_EQ(v.batteryHealth, CaseReportedValues().batteryHealth);
}

TEST(ChargingCaseFrames, BootloaderFramesSkipNoiseAndImpossibleHeaders) {
  struct Case {
    const char* name;
    const char* bytes;
    size_t frame;      // length found, 0 for none
    size_t remaining;  // bytes kept in the buffer
  };
  // In the fifth row the length is 0, so that marker is skipped and the nine-byte frame behind it
  // is found. A length of 1 is refused the same way, and with no other marker behind it nothing
  // remains. A lone DE at the end is kept, as C0 may follow in the next read.
  const Case cases[] = {
      {"whole reply", "DEC009002000000001", 9, 9},
      {"header only so far", "DEC00900", 0, 4},
      {"noise before", "0102DEC009002000000001", 9, 9},
      {"length below the header", "DEC00000DEC009002000000001", 9, 9},
      {"length of one", "DEC00100", 0, 0},
      {"last byte may start a marker", "0102DE", 0, 1},
      {"noise only", "01020304050607", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes buffer = *fromHex(c.bytes);
    EXPECT_EQ(scanBootloaderFrame(buffer), c.frame);
    EXPECT_EQ(buffer.size(), c.remaining);
  }
  Bytes reply = *fromHex("DEC009002000000001");
  EXPECT_EQ(bootloaderFrameCode(reply), kBootCreateStore);
  EXPECT_EQ(toHex(bootloaderFramePayload(reply, 9)), "01");
}

// A case firmware file of `size` bytes; a short one is the start of a whole one.
Bytes caseFile(const std::string& name, uint8_t patch, uint8_t minor, uint8_t major, size_t size = 300) {
  // Built with at least 32 bytes so that the copies below fit, the name ending exactly at byte 32,
  // and cut to the asked size only at the end.
  Bytes file(std::max<size_t>(size, 32), 0x5C);
  const Bytes id{0x78, 0x56, 0x34, 0x12};
  std::copy(id.begin(), id.end(), file.begin() + 4);
  file[8] = patch;
  file[9] = minor;
  file[10] = major;
  const Bytes packed = packCaseName(name);
  std::copy(packed.begin(), packed.end(), file.begin() + 12);
  file.resize(size);
  return file;
}

TEST(ChargingCaseFirmwareFile, HeaderIsReadOrRefused) {
  foundation::Error error;
  auto header = FirmwareLoader::getFirmwareInformation(caseFile("Toravel", 3, 2, 1), &error);
  ASSERT_TRUE(header.is_object()) << error.text;
  // Bytes 8 to 10 hold patch, minor and major, so the text shows them in reverse. The ID is stored
  // low byte first: 78 56 34 12 reads as 12345678.
  EXPECT_EQ(header["firmwareRevision"], "1.2.3");
  EXPECT_EQ(header["firmwareRevisionNumber"], 123);
  EXPECT_EQ(header["firmwareID"], "12345678");
  EXPECT_EQ(header["deviceName"], "Toravel");
  EXPECT_EQ(header["deviceModel"], "TORAVEL-PH7");
  header = FirmwareLoader::getFirmwareInformation(caseFile("Kestra Charge", 14, 0, 1), &error);
  // A part above 9 is shown as a hex digit, so patch 14 is "e". It adds nothing to the number,
  // which is 10 from the 1 and the 0.
  EXPECT_EQ(header["firmwareRevision"], "1.0.e");
  EXPECT_EQ(header["firmwareRevisionNumber"], 10);
  EXPECT_EQ(header["deviceName"], "Kestra Charge");

  struct Case {
    const char* name;
    std::optional<Bytes> data;
    const char* text;
  };
  // The 31- and 32-byte files mark the edge of the length check: 32 bytes pass it and are refused
  // for another reason, although the name is one that a 300-byte file is accepted with.
  const Case refused[] = {
      {"absent", std::nullopt, "Data cannot be nil."},
      {"31 bytes", caseFile("Toravel", 0, 0, 1, 31), "Incorrect data length."},
      {"32 bytes", caseFile("Toravel", 0, 0, 1, 32), "Incompatible firmware data."},
      {"another device", caseFile("Heron", 0, 0, 1), "Incompatible firmware data."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // Cleared for each row, so an error left by the row before can't satisfy the checks.
    error = {};
    EXPECT_TRUE(FirmwareLoader::getFirmwareInformation(c.data, &error).is_null());
    EXPECT_EQ(error.domain, "com.okt.KestraSDK");
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.text, c.text);
  }
}

}  // namespace
}  // namespace kestra::chargingcase
