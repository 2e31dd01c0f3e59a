/*
 * Feeds driver events into KXDevices and compares the lines a recording delegate writes with the
 * expected ones. A delegate answers just the selectors it is given, so the lines also show which
 * callback forms were chosen and in what order. Blocks under the dummy keys are built here with a
 * separate checksum and OpenSSL, so the SDK's decoding is not measured against itself. The reader
 * control tests instead set device states on the fixture and look at the driver log and the
 * returned errors.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "platform/foundation/RunLoop.h"
#include "sdk/device/KXDevices.h"
#include "testing/sdk/device/KXDevicesTestSupport.h"
#include "sdk/foundation/KXErrors.h"

namespace kestra::testing {
namespace {

// CRC-16 with polynomial 0x1021, most significant bit first, written independently of the SDK.
uint16_t crc16(const Bytes& data, uint16_t crc) {
  for (uint8_t b : data) {
    crc ^= uint16_t(b << 8);
    // The casts drop the bit shifted out at the top: 0x8000 becomes 0x10000, and after the XOR
    // 0x1021 is left.
    for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
  }
  return crc;
}

Bytes encrypt(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const uint8_t iv[16] = {};
  EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv);
  // Padding is off, so callers must bring whole blocks, 16 bytes for AES and 8 for triple DES.
  // Otherwise the final call fails and the tail is missing from the output.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(plain.size() + 32);
  int n = 0, m = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), int(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(size_t(n + m));
  return out;
}

Bytes bytes(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(uint8_t(x));
  return b;
}

// Lets the tables keep a marker and its text in separate literals. Written as one, "\xF2123" would
// be read as a single long hex escape.
Bytes concat(Bytes a, const std::string& text) {
  a.insert(a.end(), text.begin(), text.end());
  return a;
}

// A dummy-AES block: 20 header bytes, the track buffer, 0x00, CRC over everything so far,
// padded to whole blocks.
Bytes aesBlock(const Bytes& tracks, bool goodCrc) {
  Bytes b(20, 0x11);
  foundation::append(b, tracks);
  b.push_back(0x00);
  // The checksum is taken before it is appended, over header, tracks and the zero byte. For 29
  // track bytes that is 50 bytes; with the checksum it is 52, padded to 64.
  uint16_t crc = crc16(b, 0);
  if (!goodCrc) crc ^= 1;
  foundation::appendBE16(b, crc);
  while (b.size() % 16) b.push_back(0xEE);
  return encrypt(EVP_aes_256_cbc(), KXDevices::dummyAESKey(), b);
}

// Failure, JIS and passbook events are included so that an unexpected one shows up as an extra
// line.
const std::vector<std::string_view> kCardSelectors = {
    kxsel::magneticCardData, kxsel::magneticCardData_source, kxsel::magneticCardReadFailed_reason,
    kxsel::magneticCardReadFailed, kxsel::magneticJISCardData, kxsel::magneticPassbookData};

TEST(KXDevicesMagnetic, ChecksumHelperMatchesThePublishedCheckValues) {
  // The helper is checked with both start values because the AES blocks below start from 0 and the
  // triple-DES block from 0xFFFF.
  EXPECT_EQ(crc16(foundation::bytesOf("123456789"), 0), 0x31C3);       // CRC-16/XMODEM
  EXPECT_EQ(crc16(foundation::bytesOf("123456789"), 0xFFFF), 0x29B1);  // CRC-16/CCITT-FALSE
}

TEST(KXDevicesMagnetic, PlainTrackBuffersAreSplitAtTheirMarkers) {
  struct Case {
    const char* name;
    Bytes buffer;
    int source;
    std::vector<std::string> expected;
  };
  // In the first case E is 8, so the F3 marker behind the zero byte is never seen and track 3
  // stays nil. The two "PLAIN" cases differ in their source alone: 5 delivers three missing
  // tracks, 0 gives failure 99 with reason 98 (0x62).
  const std::vector<Case> table = {
      {"ends at the first zero byte",
       concat(concat(concat(concat(bytes({0xF1}), "ABC"), "\xF2"), "123"), std::string("\0\xF3X", 3)), 0,
       {"A:magneticCardData:ABC|123|nil", "A:magneticCardData+source:ABC|123|nil|0"}},
      {"track 2 alone", concat(bytes({0xF2}), "123"), 0,
       {"A:magneticCardData:nil|123|nil", "A:magneticCardData+source:nil|123|nil|0"}},
      {"no marker, driver source", foundation::bytesOf("PLAIN"), 5,
       {"A:magneticCardData:nil|nil|nil", "A:magneticCardData+source:nil|nil|nil|5"}},
      {"no marker, source 0", foundation::bytesOf("PLAIN"), 0, {"A:readFailed:99:98"}},
      {"markers out of order", concat(concat(concat(bytes({0xF2}), "123"), "\xF1"), "ABC"), 0,
       {"A:magneticCardData:ABC|123|nil", "A:magneticCardData+source:ABC|123|nil|0"}},
      {"three tracks", concat(concat(concat(concat(concat(bytes({0xF1}), "A1"), "\xF2"), "B2"), "\xF3"), "C3"), 2,
       {"A:magneticCardData:A1|B2|C3", "A:magneticCardData+source:A1|B2|C3|2"}},
      {"JIS card", concat(bytes({0xF5}), std::string("JISDATA\0", 8)), 0, {"A:JIS:JISDATA"}},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    ApiFixture f;
    auto a = f.delegate("A", kCardSelectors);
    f.api->processPlainCardData(c.buffer.data(), int(c.buffer.size()), c.source);
    EXPECT_EQ(f.events->lines(), c.expected);
  }
}

TEST(KXDevicesMagnetic, DummyKeyDataIsDeliveredAsPlainTracksOnlyWithAGoodChecksum) {
  const Bytes tracks = concat(concat(concat(bytes({0xF1}), "%B4111^DOE/J^2512"), "\xF2"), ";4111=2512");
  {
    ApiFixture f;
    // The delegate takes plain and encrypted events alike, so a single plain line also proves that
    // the encrypted form was held back.
    auto a = f.delegate("A", {kxsel::magneticCardData, kxsel::magneticCardEncryptedData});
    f.api->kxdev_magneticCardEncryptedData(2, 3, aesBlock(tracks, true), std::nullopt, std::nullopt, std::nullopt, 0);
    EXPECT_EQ(f.events->lines(), std::vector<std::string>{"A:magneticCardData:%B4111^DOE/J^2512|;4111=2512|nil"});
  }
  {
    ApiFixture f;
    auto a = f.delegate("A", {kxsel::magneticCardData, kxsel::magneticCardEncryptedData});
    const Bytes bad = aesBlock(tracks, false);
    f.api->kxdev_magneticCardEncryptedData(2, 3, bad, std::nullopt, std::nullopt, std::nullopt, 0);
    // With one checksum bit flipped, the block is handed on exactly as it came in, still
    // encrypted.
    EXPECT_EQ(f.events->lines(), std::vector<std::string>{"A:encrypted3:2:3:" + foundation::toHex(bad)});
  }
  {
    // Triple-DES: 8 header bytes, the length, the tracks, CRC from 0xFFFF.
    Bytes block(8, 0x22);
    // The tracks are 29 bytes long, so the checksum covers 8 + 2 + 29 = 39 bytes. With it the
    // block has 41 and is padded to 48.
    foundation::appendBE16(block, uint16_t(tracks.size()));
    block.insert(block.end(), tracks.begin(), tracks.end());
    foundation::appendBE16(block, crc16(block, 0xFFFF));
    while (block.size() % 8) block.push_back(0);
    ApiFixture f;
    auto a = f.delegate("A", {kxsel::magneticCardData});
    f.api->kxdev_magneticCardEncryptedData(7, 3, encrypt(EVP_des_ede_cbc(), KXDevices::dummy3DESKey(), block),
                                           std::nullopt, std::nullopt, std::nullopt, 0);
    EXPECT_EQ(f.events->lines(), std::vector<std::string>{"A:magneticCardData:%B4111^DOE/J^2512|;4111=2512|nil"});
  }
}

TEST(KXDevicesMagnetic, EncryptedFormsAreReshapedAndOnlyTheMostSpecificIsSent) {
  struct Case {
    const char* name;
    int encryption, tracks;
    Bytes data;
    std::vector<std::string_view> selectors;
    std::vector<std::string> expected;
  };
  // Kind 9 has no branch of its own, so AB passes unchanged. In the third case the selector with
  // the source is listed second and still wins, so the order of registration does not decide.
  const std::vector<Case> cases = {
      {"TransArmor records become text", 13, 0x01, bytes({0x00, 0x02, 0xAA, 0xBB, 0x02, 0x00, 0x01, 0xCC}),
       {kxsel::magneticCardEncryptedData},
       {"A:encrypted3:13:1:" + foundation::toHex(foundation::bytesOf("1,qrs=|2,zA=="))}},
      {"masked %B becomes %*", 3, 1, bytes({1, 2, 3, 4, 5, 0x25, 0x42, 9}), {kxsel::magneticCardEncryptedData},
       {"A:encrypted3:3:1:0102030405252A09"}},
      {"most specific form only", 9, 1, bytes({0xAB}),
       {kxsel::magneticCardEncryptedData_masked, kxsel::magneticCardEncryptedData_masked_source,
        kxsel::magneticCardEncryptedData},
       {"A:encrypted7:9:1:AB:6"}},
      {"six-argument form next", 9, 1, bytes({0xAB}),
       {kxsel::magneticCardEncryptedData_masked, kxsel::magneticCardEncryptedData}, {"A:encrypted6:9:1:AB"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApiFixture f;
    auto a = f.delegate("A", c.selectors);
    f.api->kxdev_magneticCardEncryptedData(c.encryption, c.tracks, c.data, std::nullopt, std::nullopt, std::nullopt, 6);
    EXPECT_EQ(f.events->lines(), c.expected);
  }
}

TEST(KXDevicesMagnetic, PassbookReadsAndFailures) {
  ApiFixture f;
  auto a = f.delegate("A", kCardSelectors);
  f.api->kxdev_magneticPassbookData(bytes({0x00, 0x02, 0x00}));
  f.api->kxdev_magneticPassbookData(Bytes(64, 0x30));
  // Ten bytes are outside the accepted 63 to 65, so this call adds no line below.
  f.api->kxdev_magneticPassbookData(Bytes(10, 0x30));
  f.api->kxdev_magneticCardReadFailed(2, 7);
  EXPECT_EQ(f.events->lines(),
            (std::vector<std::string>{"A:readFailed:99:97", "A:passbook:64", "A:readFailed:2:7", "A:readFailed:2"}));
}

TEST(KXDevicesMagnetic, CardDetectedIsDeliveredLaterOnTheMainQueue) {
  ApiFixture f;
  EXPECT_FALSE(f.api->kxdev_magneticCardDetected());
  // The first call queued its block although nobody listened. It has to run before the delegate is
  // added, or it would find the delegate and add a second line.
  for (int i = 0; i < 3; ++i) foundation::RunLoop::main().runOnce(std::chrono::milliseconds(0));
  auto a = f.delegate("A", {kxsel::magneticCardDetected});
  EXPECT_TRUE(f.api->kxdev_magneticCardDetected());
  EXPECT_TRUE(f.events->lines().empty());
  EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return f.events->lines().size() == 1; }));
  EXPECT_EQ(f.events->lines(), std::vector<std::string>{"A:magneticCardDetected"});
}

TEST(KXDevicesMagnetic, ReaderControlRoutesToSleeveThenPinpadThenTheHead) {
  {
    ApiFixture f;
    // Both devices are in the same state, so the order inside msEnable decides and the sleeve gets
    // the call.
    f.sleeveState(2);
    f.pinpadState(2);
    EXPECT_TRUE(f.api->msEnable());
    EXPECT_EQ(f.drivers.log->count("sleeve.msEnable"), 1u);
  }
  {
    ApiFixture f;
    f.pinpadState(2);
    f.drivers.pinpad->status = 3;
    Error e;
    // The pinpad's status 3 comes back from ppadResult as error -16503.
    EXPECT_FALSE(f.api->msDisable(&e));
    EXPECT_EQ(e.code, -16503);
  }
  {
    // A printer whose head the features announce: the head is switched on through the
    // printer's transport, and the head's own error text is reported.
    ApiFixture f;
    // The value 4 sets the bit that msEnable tests once neither sleeve nor pinpad is found.
    f.drivers.printer0->features[0] = 4;
    f.printerState(0, 2);
    Error e;
    EXPECT_FALSE(f.api->msEnable(&e));
    EXPECT_EQ(f.drivers.log->count("printer0.emsrCommand"), 1u);
    EXPECT_LT(e.code, 0);
    EXPECT_EQ(e.text, KXErrors::getErrorDescription(e.code));
  }
  {
    ApiFixture f;
    f.printerState(0, 2);
    Error e;
    // The same printer without that feature ends in the route error, -7.
    EXPECT_FALSE(f.api->msEnable(&e));
    EXPECT_EQ(e.code, -7);
  }
}

TEST(KXDevicesMagnetic, FinancialCardsWithoutTrackOneHaveNoNames) {
  ApiFixture f;
  // After the '=' come year and month, so 2512 is read as 2025 and 12. Track 2 carries no name,
  // which leaves the three name fields empty.
  auto info = f.api->msExtractFinancialCard(std::nullopt, std::string(";4111111111111111=25121010000000000000?"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->cardholderName, "");
  EXPECT_EQ(info->cardholderFirstName, "");
  EXPECT_EQ(info->cardholderLastName, "");
  EXPECT_EQ(info->accountNumber, "4111111111111111");
  EXPECT_EQ(info->expirationYear, 2025);
  EXPECT_EQ(info->expirationMonth, 12);
  // A text that is not a track gives no result at all, rather than one with empty fields.
  EXPECT_FALSE(f.api->msExtractFinancialCard(std::nullopt, std::string("not a card")));
}

}  // namespace
}  // namespace kestra::testing
