// The engine, external serial port and UHF pass-through against the simulated sleeve.

#include <gtest/gtest.h>

#include "sdk/sleeve/Pellan.h"
#include "testing/sdk/sleeve/PellanModulesFixture.h"

namespace kestra {
namespace {

using devices::SimulatedEngine;
using devices::SleeveModules;
using foundation::Bytes;
using testing::PumpedSleeve;
using testing::sleeveWith;

// Drives the pass-through calls of a connected driver and checks both ends: the payloads the
// sleeve received, and the bytes or errors the caller got back. Each test builds its own simulated
// sleeve, sets how the modules behave through modules(), and calls forget() before an action whose
// frames it counts with sent(). The sizes helper reduces recorded payloads to their lengths, so
// chunking can be compared as a list of numbers. Busy, silent or refusing modules are used to
// reach the retry and timeout paths.
std::vector<size_t> sizes(const std::vector<Bytes>& frames) {
  std::vector<size_t> out;
  for (const auto& f : frames) out.push_back(f.size());
  return out;
}

TEST(PellanEnginePassThrough, WritesGoOutIn256ByteChunksAndABusyChunkIsSentAgain) {
  PumpedSleeve s(sleeveWith(SimulatedEngine::Family::Opticon, "XBCM"));
  ASSERT_TRUE(s.connected);
  Bytes data(600);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  s.forget();
  ASSERT_TRUE(s.bench.pellan->barcodeEngineWrite(data.data(), int(data.size())));
  // 600 bytes make two full chunks of 256 and a rest of 88.
  EXPECT_EQ(sizes(s.sent(23)), (std::vector<size_t>{256, 256, 88}));

  s.modules([](SleeveModules& m) { m.engineBusyWrites = 2; m.engine->written.clear(); });
  s.forget();
  ASSERT_TRUE(s.bench.pellan->barcodeEngineWrite(data.data(), int(data.size())));
  // Two busy answers make the first chunk go out three times, followed by the second chunk and the
  // rest: five frames in all.
  EXPECT_EQ(sizes(s.sent(23)), (std::vector<size_t>{256, 256, 256, 256, 88}));
  // The engine must end up with the data once, which shows that a refused chunk is neither lost
  // nor stored twice.
  EXPECT_EQ(s.modules([](SleeveModules& m) { return m.engine->written; }), data);

  // An engine that stays busy: the write gives up 5 s after its last accepted chunk.
  s.modules([](SleeveModules& m) { m.engineBusyWrites = 1 << 30; });
  Error e;
  EXPECT_FALSE(s.bench.pellan->barcodeEngineWrite(data.data(), int(data.size()), &e));
  // The caller sees the timeout, not the busy error that led to it.
  EXPECT_EQ(e.code, -6);
  EXPECT_EQ(e.text, "Timeout waiting for barcode data");
}

TEST(PellanEnginePassThrough, ReadsEndAtTheStopByteTheLengthOrTheTimeOut) {
  PumpedSleeve s(sleeveWith(SimulatedEngine::Family::Opticon, "XBCM"));
  ASSERT_TRUE(s.connected);
  auto& p = *s.bench.pellan;
  s.modules([](SleeveModules& m) { m.engine->output.push_back({0x41, 0x42, 0x0D, 0x43}); });
  // With length 0 the stop byte ends the read. It is returned with the data, and 0x43 behind it
  // stays in the buffer.
  auto got = p.barcodeEngineRead(0, 1.0, 0x0D);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (Bytes{0x41, 0x42, 0x0D}));
  EXPECT_EQ(p.barReadLen(), 1);

  // Length 10 with 4 bytes held waits for more, and on time-out returns what there is.
  s.modules([](SleeveModules& m) { m.engine->output.push_back({0x44, 0x45, 0x46}); });
  got = p.barcodeEngineRead(10, 1.0);
  ASSERT_TRUE(got);
  // 0x43, left by the read before, comes first, followed by the three new bytes.
  EXPECT_EQ(*got, (Bytes{0x43, 0x44, 0x45, 0x46}));
  EXPECT_GT(s.sent(22).size(), 3u);  // it went on polling the silent engine

  Error e;
  // The read before emptied the buffer and the engine has nothing more to send, so there is not
  // even a partial result to return.
  EXPECT_FALSE(p.barcodeEngineRead(1, 0.5, &e));
  EXPECT_EQ(e.code, -6);
  EXPECT_EQ(e.text, "Timeout waiting for engine");

  // Bytes not yet read are thrown away with the read count set to 0.
  s.modules([](SleeveModules& m) { m.engine->output.push_back({0x01, 0x02}); });
  got = p.barcodeEngineRead(1, 1.0);
  // The engine delivered two bytes and one was asked for, so 0x02 is still held.
  ASSERT_TRUE(got);
  EXPECT_EQ(p.barReadLen(), 1);
  p.setBarReadLen(0);
  // Had 0x02 survived, this read would have returned it at once.
  EXPECT_FALSE(p.barcodeEngineRead(1, 0.2, nullptr));
}

TEST(PellanEnginePassThrough, SleeveSideCommands) {
  // The two versions lie on either side of the limit, 2064, from which the minutes are sent.
  for (const char* firmware : {"2.63", "2.64"}) {
    SCOPED_TRACE(firmware);
    PumpedSleeve s(sleeveWith(SimulatedEngine::Family::Opticon, "XBCM", firmware));
    ASSERT_TRUE(s.connected);
    auto& p = *s.bench.pellan;
    s.forget();
    ASSERT_TRUE(p.barcodeEnginePowerControl(true, 90));
    ASSERT_TRUE(p.barcodeEnginePowerControl(false, 90));
    ASSERT_TRUE(p.barcodeEnginePowerControl(true));
    // On 2.64 the 90 minutes follow as 00 5A, but only when switching on. The call without minutes
    // sends one byte on both versions.
    const std::vector<Bytes> want = std::string(firmware) == "2.64"
                                        ? std::vector<Bytes>{{0x01, 0x00, 0x5A}, {0x00}, {0x01}}
                                        : std::vector<Bytes>{{0x01}, {0x00}, {0x01}};
    EXPECT_EQ(s.sent(24), want);
  }
  PumpedSleeve s(sleeveWith(SimulatedEngine::Family::Opticon, "XBCM"));
  ASSERT_TRUE(s.connected);
  auto& p = *s.bench.pellan;
  s.forget();
  ASSERT_TRUE(p._barcodeEngineChangeBaudRate(115200));
  // The simulated engine reads back the same number, so the four bytes arrived in the order it
  // expects.
  EXPECT_EQ(s.modules([](SleeveModules& m) { return m.engineBaudRate; }), 115200);
  ASSERT_TRUE(p.barcodeEngineResetToDefaults());
  EXPECT_EQ(s.sent(51).size(), 1u);
  auto init = p._barcodeEngineGetInitData();
  ASSERT_TRUE(init);
  EXPECT_EQ(*init, (Bytes{0x01, 0x02}));  // the sleeve's leading byte dropped
  // An answer without its leading byte is malformed.
  s.bench.sleeve->withProtocol([](devices::SleeveProtocol& pr) { pr.nextResult = Bytes{}; });
  Error e;
  // The answer is present but empty, so this reaches the length check and not the path for a
  // failed command.
  EXPECT_FALSE(p._barcodeEngineGetInitData(&e));
  EXPECT_EQ(e.code, -6);
  EXPECT_EQ(e.text, "Invalid data length received");
}

TEST(PellanEnginePassThrough, DownloadModeLetsOnlyForcedCommandsThrough) {
  PumpedSleeve s(sleeveWith(SimulatedEngine::Family::Opticon, "XBCM"));
  ASSERT_TRUE(s.connected);
  auto& p = *s.bench.pellan;
  // From here the firmware-update flag is set, and a command that is not forced is refused with
  // -20.
  ASSERT_TRUE(p._barcodeEngineDownloadModeEnable(true));
  Error e;
  EXPECT_FALSE(p.barcodeStartScan(&e));
  EXPECT_EQ(e.code, -20);
  EXPECT_EQ(e.text, "Firmware update is in progress, command rejected");
  // Reading and the special write are forced, so the engine can still be reached while a scan
  // cannot be started.
  EXPECT_TRUE(p._barcodeEngineRead());
  const Bytes special = {0x55, 0xAA};
  EXPECT_TRUE(p._barcodeEngineSpecialWrite(special.data(), int(special.size())));
  // This command is not forced either: it succeeds because the flag is cleared before it is sent.
  ASSERT_TRUE(p._barcodeEngineDownloadModeEnable(false));
  // The same call that was refused above now works, so the flag stayed cleared.
  EXPECT_TRUE(p.barcodeStartScan());
}

TEST(PellanSerialPassThrough, WritesFollowWhatThePortTookAndGiveUpWhenItTakesNothing) {
  PumpedSleeve s(sleeveWith(std::nullopt, "XBCM"));
  ASSERT_TRUE(s.connected);
  auto& p = *s.bench.pellan;
  s.forget();
  ASSERT_TRUE(p.extOpenSerialPort(1, 19200, 0, 8, 1, 0));
  // 19200 is 0x4B00, sent as four bytes between the leading 01 and the closing 00. The other port
  // settings do not appear.
  EXPECT_EQ(s.sent(48), (std::vector<Bytes>{{0x01, 0x00, 0x00, 0x4B, 0x00, 0x00}}));

  Bytes data(600);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  // The port first takes nothing twice, then at most 100 bytes of each frame.
  s.modules([](SleeveModules& m) { m.serialTakeMax = 100; m.serialZeroTakes = 2; });
  s.forget();
  ASSERT_TRUE(p.extWriteSerialPort(1, data));
  // Each frame offers more than is taken at first, so equal data shows that the next one starts
  // right after the last byte taken.
  EXPECT_EQ(s.modules([](SleeveModules& m) { return m.serialWritten; }), data);
  const auto chunks = sizes(s.sent(49));
  EXPECT_EQ(chunks.front(), 240u);
  // Two refused frames plus 600 / 100 = 6 accepted ones make 8.
  EXPECT_EQ(chunks.size(), 8u);  // two refused, then 100 bytes a time

  s.modules([](SleeveModules& m) { m.serialZeroTakes = 1 << 30; });
  Error e;
  EXPECT_FALSE(p.extWriteSerialPort(1, data, &e));
  EXPECT_EQ(e.code, -6);
  EXPECT_EQ(e.text, "Timeout writing data to external serial port");
  ASSERT_TRUE(p.extCloseSerialPort(1));
  // A write that timed out does not prevent the port from being closed afterwards.
  EXPECT_EQ(s.sent(48).back(), (Bytes{0x00}));
}

TEST(PellanSerialPassThrough, ReadsTakeBufferedBytesFirstAndEndAfterQuiet) {
  PumpedSleeve s(sleeveWith(std::nullopt, "XBCM"));
  ASSERT_TRUE(s.connected);
  auto& p = *s.bench.pellan;
  ASSERT_TRUE(p.extOpenSerialPort(1, 9600, 0, 8, 1, 0));
  s.modules([](SleeveModules& m) {
    m.serialToHost = foundation::bytesOf("ABCDEFGH");
    m.serialReadChunk = 8;
  });
  // The port hands over all 8 bytes in one answer; three are returned and five stay in the buffer.
  auto got = p.extReadSerialPort(1, 3, 1.0);
  ASSERT_TRUE(got);
  EXPECT_EQ(foundation::textOf(*got), "ABC");
  // Five bytes are held: three more come without a command.
  s.forget();
  got = p.extReadSerialPort(1, 3, 1.0);
  ASSERT_TRUE(got);
  EXPECT_EQ(foundation::textOf(*got), "DEF");
  // No read command was sent, so DEF came from the buffer alone.
  EXPECT_TRUE(s.sent(50).empty());
  // Fewer than asked when the port goes quiet; nothing at all is a time-out.
  got = p.extReadSerialPort(1, 10, 0.5);
  ASSERT_TRUE(got);
  EXPECT_EQ(foundation::textOf(*got), "GH");
  Error e;
  // GH was the last of the data, so nothing is held and nothing arrives within the half second.
  EXPECT_FALSE(p.extReadSerialPort(1, 10, 0.5, &e));
  EXPECT_EQ(e.code, -6);
  EXPECT_EQ(e.text, "Timeout reading data from external serial port");
  // Bytes beyond the 512-byte buffer are dropped, never written past it.
  s.modules([](SleeveModules& m) {
    m.serialToHost = Bytes(700, 0x33);
    m.serialReadChunk = 700;
  });
  // One answer of 700 bytes meets a buffer of 512, so 188 are dropped. The read still wants 88
  // more, waits out the quiet time and returns the 512 it has.
  got = p.extReadSerialPort(1, 600, 0.5);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 512u);
}

TEST(PellanSerialPassThrough, AQuietPortIsAskedOncePerPause) {
  PumpedSleeve s(sleeveWith(std::nullopt, "XBCM"));
  ASSERT_TRUE(s.connected);
  auto& p = *s.bench.pellan;
  ASSERT_TRUE(p.extOpenSerialPort(1, 9600, 0, 8, 1, 0));
  s.forget();
  Error e;
  EXPECT_FALSE(p.extReadSerialPort(1, 10, 1.0, &e));
  EXPECT_EQ(e.code, -6);
  // A second of quiet, asked about once per pause: a score of reads, not a read per loop.
  const size_t pauses = size_t(std::chrono::milliseconds(1000) / Pellan::kSerialPollPause);
  EXPECT_GE(s.sent(50).size(), 2u);
  // The margin of two leaves room for the first request, made before any pause, and for one more
  // around the end of the timeout.
  EXPECT_LE(s.sent(50).size(), pauses + 2);
}

TEST(PellanUhfPassThrough, PayloadsOfEveryCall) {
  PumpedSleeve s(sleeveWith(std::nullopt, "XBCM"));
  ASSERT_TRUE(s.connected);
  auto& p = *s.bench.pellan;
  s.forget();
  ASSERT_TRUE(p.uhfInit(5));
  // The last argument has two different bytes, so the expected 01 02 fixes their order.
  ASSERT_TRUE(p.uhfStartAutoReadForTagType(1, 2, 3, 0x0102));
  ASSERT_TRUE(p.uhfStopAutoRead());
  ASSERT_TRUE(p.uhfClose());
  const Bytes raw = {0x10, 0x20};
  ASSERT_TRUE(p.uhfCommand(raw.data(), int(raw.size())));
  // Five calls give six payloads, because uhfInit sends two.
  EXPECT_EQ(s.sent(68), (std::vector<Bytes>{{0x00, 0x01},
                                            {0x07, 0x05},
                                            {0x36, 0x01, 0x02, 0x03, 0x01, 0x02},
                                            {0x37},
                                            {0x00, 0x00},
                                            {0x10, 0x20}}));
  // The second half of the start is sent only when the first was answered.
  s.bench.sleeve->withProtocol([](devices::SleeveProtocol& pr) { pr.nextStatus = std::make_pair(uint8_t(1), uint8_t(0)); });
  s.forget();
  EXPECT_FALSE(p.uhfInit(5));
  // One frame means uhfInit stopped after the failure and did not send the value.
  EXPECT_EQ(s.sent(68).size(), 1u);
}

}  // namespace
}  // namespace kestra
