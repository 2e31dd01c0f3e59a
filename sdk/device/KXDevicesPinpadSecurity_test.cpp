// The device API's pinpad key, crypto and legacy EMV calls: routing over fake drivers, and
// the calls themselves through the facade to the real pinpad driver and a simulated pinpad.
#include <gtest/gtest.h>

#include "platform/crypto/Cipher.h"
#include "testing/sdk/device/KXDevicesPinpadFixture.h"
#include "testing/devices/pinpad/Dukpt.h"
#include "testing/devices/pinpad/TR31.h"

namespace kestra::testing {
namespace {

using devices::PinpadModel;

// Checks the pinpad's key, crypto and EMV calls at two levels. The routing tests use ApiFixture
// with fake drivers and look only at error codes and logging. The tests on Connected send calls
// through the facade to a simulated pinpad, set up its PinpadModel beforehand, and then compare
// the returned values, the model's state and the bytes sent. Card data arrives through the main
// queue, so those checks have to run the bench until the delegate has heard it.
Bytes hex(std::string_view h) { return foundation::fromHex(h).value(); }

// Log lines written while it lives.
struct LogCapture {
  LogCapture() {
    // The handler holds a pointer to this object, so the capture must not be moved or copied while
    // it is installed. The lock covers lines written from other threads.
    KXUNISDKGlobals::setLogHandler([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(line);
    });
  }
  // Removes the handler before the members it writes to are destroyed. No earlier handler is put
  // back, so captures cannot be nested.
  ~LogCapture() { KXUNISDKGlobals::setLogHandler(nullptr); }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines.size();
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST(KXDevicesPinpadSecurity, RoutingAcrossActiveTypes) {
  const struct {
    const char* name;
    int sleeve, pinpad, active;
    int code;  // -16516: routed to the fake pinpad, which has no driver behind it
  } cases[] = {
      {"nothing connected", 0, 0, -1, -20},
      {"sleeve only", 2, 0, -1, -7},
      {"sleeve chosen while a pinpad is connected", 2, 2, 0, -7},
      {"pinpad automatically", 0, 2, -1, -16516},
      {"pinpad chosen", 2, 2, 2, -16516},
  };
  for (const auto& c : cases) {
    ApiFixture f;
    f.sleeveState(c.sleeve);
    f.pinpadState(c.pinpad);
    // -1 leaves the device choice automatic; the other values are set explicitly and must be
    // accepted.
    if (c.active != -1) {
      ASSERT_TRUE(f.api->setActiveDeviceType(c.active)) << c.name;
    }
    // One call of each kind: a list, a bool, an EMV step, a CA table, and the DUKPT MAC, which
    // reaches the routing only through the 3DES MAC call.
    const std::function<bool(Error*)> calls[] = {
        [&](Error* e) { return f.api->ppadGetKeysInfo(e).has_value(); },
        [&](Error* e) { return f.api->ppadCryptoDelete3DESKeyID(1, e); },
        [&](Error* e) { return f.api->emvInitialise(e); },
        [&](Error* e) { return f.api->caGetKeysData(e).has_value(); },
        [&](Error* e) { return f.api->ppadCryptoDUKPTMACWithMode(0, Bytes(8, 0), Bytes(16, 0), {1}, e).has_value(); },
    };
    for (const auto& call : calls) {
      Error e;
      EXPECT_FALSE(call(&e)) << c.name;
      EXPECT_EQ(e.code, c.code) << c.name;
      // Without a place for the error nothing is logged.
      LogCapture log;
      EXPECT_FALSE(call(nullptr)) << c.name;
      // The routed row is left out because its failure comes from the driver result and not from
      // the routing.
      if (c.code != -16516) {
        EXPECT_EQ(log.count(), 0u) << c.name;
      }
    }
  }
}

TEST(KXDevicesPinpadSecurity, ManualCardEntryCannotBeCancelled) {
  ApiFixture f;
  Error e;
  EXPECT_FALSE(f.api->ppadCancelMagneticCardEntry(&e));
  // The Error must stay untouched, so callers cannot tell this refusal from the error alone.
  EXPECT_FALSE(e.isError());
}

struct Connected : ::testing::Test {
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can take the
  // connection as given.
  void SetUp() override { ASSERT_TRUE(f.connect()); }
  void model(const std::function<void(PinpadModel&)>& fn) { f.bench.device->withModel(fn); }
  // Gives the payloads of the host frames in one command group, oldest first, without the 5
  // leading bytes and the final byte. Byte 0 of a payload is then the subcommand, as in 09 07 for
  // deleting key 7.
  std::vector<Bytes> sent(uint8_t group) {
    std::vector<Bytes> out;
    for (const auto& fr : f.bench.device->frames().hostFrames())
      if (fr.command == group) out.emplace_back(fr.bytes.begin() + 5, fr.bytes.end() - 1);
    return out;
  }
  PinpadFixture f;
  // The key-encryption key; tests place it in slot 1 and wrap the key below under it.
  const Bytes kek = hex("0123456789ABCDEFFEDCBA9876543210");
  const Bytes key = hex("89E88CF7931444F334BD7547FC3F380C");
};

TEST_F(Connected, TR31BlocksLoadTheKeyAndB080DeletesItFirst) {
  model([&](PinpadModel& m) { m.keys[1] = {kek}; });
  const std::string block = devices::tr31::wrap(kek, key, "P0TE00E0000");
  // The length field reads 0080: 16 header characters, 48 for the encrypted key and 16 for the
  // MAC. This is the usual form, which must not trigger the deletion.
  ASSERT_EQ(block.rfind("B0080P0TE00E0000", 0), 0u);
  f.bench.device->frames().clearHostFrames();
  Error e;
  std::optional<Bytes> check;
  {
    LogCapture log;
    check = f.facade->ppadCryptoTR31ExchangeKeyID(7, 1, block, &e);
    std::lock_guard<std::mutex> lock(log.mutex);
    // The 16 characters after the header are the start of the encrypted key, and no log line may
    // contain them.
    for (const auto& line : log.lines) EXPECT_EQ(line.find(block.substr(16, 16)), std::string::npos) << line;
  }
  ASSERT_TRUE(check) << e.text;
  // The expected check value is worked out independently: eight zero bytes encrypted under the
  // clear key, of which the first three bytes count.
  const Bytes zeros = *crypto::desEncrypt(key, Bytes(8, 0), crypto::Mode::ECB, crypto::Padding::None);
  EXPECT_EQ(*check, Bytes(zeros.begin(), zeros.begin() + 3));
  model([&](PinpadModel& m) {
    EXPECT_EQ(m.keys[7].value, key);
    EXPECT_EQ(m.keys[7].usage, "P0");
    EXPECT_EQ(m.keySaves, 1);
  });
  auto crypto = sent(0x31);
  ASSERT_EQ(crypto.size(), 2u);  // exchange, save: no deletion
  // 0D is the exchange, followed by target key 7 and key-encryption key 1.
  EXPECT_EQ(Bytes(crypto[0].begin(), crypto[0].begin() + 6), hex("0D0701000000"));
  // The closing zero byte the facade adds to the block's text.
  EXPECT_EQ(crypto[0].back(), 0);

  // A block of length 0800..0809 begins "B080": the target key is deleted first.
  std::string b080 = "B0800P0TE00E0000" + std::string(800 - 16, '0');
  f.bench.device->frames().clearHostFrames();
  EXPECT_FALSE(f.facade->ppadCryptoTR31ExchangeKeyID(7, 1, b080, &e));
  crypto = sent(0x31);
  // Only the order of the first two commands matters here: deletion of key 7, then the exchange.
  ASSERT_GE(crypto.size(), 2u);
  EXPECT_EQ(crypto[0], hex("0907"));
  EXPECT_EQ(crypto[1][0], 0x0D);

  // Text that is no key block is refused before anything is sent, the key kept.
  model([&](PinpadModel& m) { m.keys[7] = {key}; });
  f.bench.device->frames().clearHostFrames();
  // This text also starts with "B080", so it shows that the header check comes before the
  // deletion. -9 is the invalid parameter code.
  EXPECT_FALSE(f.facade->ppadCryptoTR31ExchangeKeyID(7, 1, "B080 not a key block", &e));
  EXPECT_EQ(e.code, -9);
  EXPECT_TRUE(sent(0x31).empty());
}

TEST_F(Connected, ManualCardEntryIsDeliveredOnTheMainQueueAndAnEmptyAnswerAsAFailedRead) {
  auto entry = std::make_shared<RecordingDelegate>(
      f.app, "entry",
      std::vector<std::string_view>{kxsel::magneticCardData, kxsel::magneticCardEncryptedData,
                                    kxsel::magneticCardReadFailed});
  f.facade->addDelegate(entry);
  auto heard = [&](const std::string& prefix) {
    for (const auto& l : f.app->lines())
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  };
  model([](PinpadModel& m) { m.manualEntry = hex("02" "F2" "3B343131313D323730333F"); });
  Error e;
  ASSERT_TRUE(f.facade->ppadMagneticCardEntry(1, 30, &e)) << e.text;
  // 1E is the timeout of 30 seconds and 01 the argument, so the timeout goes first on the wire.
  EXPECT_EQ(sent(0x34).back(), hex("091E01"));
  // The call returns before anything is delivered, so the queue has to be run. Either delegate
  // method will do, because which one is called depends on the encryption setting.
  ASSERT_TRUE(f.bench.runUntil([&] { return heard("entry:magneticCardData") || heard("entry:encrypted3"); }));
  EXPECT_FALSE(heard("entry:readFailed"));

  // An answer without even the byte naming the tracks is reported as a failed read.
  model([](PinpadModel& m) { m.manualEntry = Bytes{}; });
  ASSERT_TRUE(f.facade->ppadMagneticCardEntry(1, 30, &e)) << e.text;
  ASSERT_TRUE(f.bench.runUntil([&] { return heard("entry:readFailed:0"); }));
}

TEST_F(Connected, MagneticCardCallsReachThePinpad) {
  Error e;
  ASSERT_TRUE(f.facade->msSimulateCardDataTrack1(std::nullopt, std::string(";4111111111111111=2703101?"), std::nullopt, &e))
      << e.text;
  model([](PinpadModel& m) {
    ASSERT_EQ(m.simulatedSwipes.size(), 1u);
    EXPECT_EQ(m.simulatedSwipes[0][0], 0xF2);
    m.loyaltyNumber = "778899";
    m.maskedTrack2 = ";4111********1111=2703101?";
  });
  EXPECT_EQ(f.facade->msGetLoyaltyDataForID(2, &e), foundation::bytesOf("778899"));
  const auto masked = f.facade->msGetLastCardMaskedData(&e);
  ASSERT_TRUE(masked) << e.text;
  // Track 2 carries the expiry as YYMM after the equals sign, so 2703 gives the year 2027.
  EXPECT_EQ((*masked)["expirationYear"], "2027");
}

TEST_F(Connected, PublishedTR31BlockLoadsItsKey) {
  // A version B block with its protection key, key and check value as published.
  model([&](PinpadModel& m) { m.keys[2] = {hex("EFE0853B256B583D868F251CE99EA1D9")}; });
  Error e;
  // The other TR-31 test wraps its block with the test library's own helper, so a mistake shared
  // by the helper and the simulated pinpad could pass there. Fixed published values rule that out.
  const auto check = f.facade->ppadCryptoTR31ExchangeKeyID(
      9, 2, "B0080K0TN00N00001C414014375212C24995E405B5EE052CB92B67F455EA2680F6751088F9F1C228", &e);
  ASSERT_TRUE(check) << e.text;
  EXPECT_EQ(*check, hex("5C9405"));
  model([&](PinpadModel& m) {
    EXPECT_EQ(m.keys[9].value, hex("5DB50B454F8389ADCE573BE50861F2BF"));
    EXPECT_EQ(m.keys[9].usage, "K0");
  });
}

TEST_F(Connected, DeleteOrExchangeWhoseSaveFailsReportsTheSave) {
  model([&](PinpadModel& m) {
    m.keys[1] = {kek};
    m.keys[2] = {key};
    // Makes subcommand 05 of group 0x31, the save to flash, fail with code 7 while the deletion
    // and the exchange still work.
    m.refuse[{0x31, 0x05}] = 7;
  });
  Error e;
  EXPECT_FALSE(f.facade->ppadCryptoDelete3DESKeyID(2, &e));
  // Pinpad result codes are subtracted from -16500, so 7 becomes -16507; in the same way the 16 of
  // an absent driver becomes the -16516 of the routing table.
  EXPECT_EQ(e.code, -16507);
  model([](PinpadModel& m) { EXPECT_EQ(m.keys.count(2), 0u); });  // the pinpad took the change
  const Bytes wrapped = *crypto::desEncrypt(kek, key, crypto::Mode::ECB, crypto::Padding::None);
  EXPECT_FALSE(f.facade->ppadCryptoExchangeKeyID(3, 1, 'P', 1, wrapped, false, &e));
  EXPECT_EQ(e.code, -16507);
  model([](PinpadModel& m) { m.refuse.clear(); });
  // The same exchange succeeds once the save is allowed, which ties the earlier failure to the
  // save alone.
  const auto check = f.facade->ppadCryptoExchangeKeyID(3, 1, 'P', 1, wrapped, false, &e);
  ASSERT_TRUE(check) << e.text;
  const auto info = f.facade->ppadGetKeyInfo(3, &e);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->checkValue, *check);
  EXPECT_EQ(info->version, 1);
  // A key the pinpad does not have: a record of version 0, no error.
  const auto none = f.facade->ppadGetKeyInfo(40, &e);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->version, 0);
}

TEST_F(Connected, EncryptionDecryptionAndDUKPT) {
  model([&](PinpadModel& m) { m.keys[4] = {key}; });
  const Bytes plain = hex("0011223344556677");
  Error e;
  const auto ecb = f.facade->ppadCrypto3DESECBEncryptKeyID(4, plain, &e);
  ASSERT_TRUE(ecb) << e.text;
  EXPECT_EQ(f.facade->ppadCrypto3DESECBDecryptKeyID(4, *ecb, &e), plain);
  const auto cbc = f.facade->ppadCrypto3DESCBCEncryptKeyID(4, hex("0102030405060708"), plain, &e);
  ASSERT_TRUE(cbc);
  EXPECT_EQ(f.facade->ppadCrypto3DESCBCDecryptKeyID(4, hex("0102030405060708"), *cbc, &e), plain);
  // Payloads are in call order: the first is the ECB encryption and the second the ECB decryption,
  // with the direction flag in byte 1.
  EXPECT_EQ(sent(0x31).front()[1], 0);  // encryption passes "decrypt" off
  EXPECT_EQ(sent(0x31)[1][1], 1);

  Bytes initial = devices::dukpt::initialKey(hex("0123456789ABCDEFFEDCBA9876543210"), hex("FFFF9876543210E00000"));
  // The driver takes the 16-byte initial key and the 10-byte serial number as one 26-byte value.
  initial.insert(initial.end(), {0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, 0x00, 0x00});
  ASSERT_TRUE(f.bench.pad->cryptoDUKPTInitialKey(0, 2, initial) == 0);
  // Generating moves the serial's counter from E00000 to E00001. The read on the next line gives
  // the same number, so reading does not use up a key.
  EXPECT_EQ(f.facade->ppadCryptoDUKPTGenerateKeyWithID(2, &e), hex("FFFF9876543210E00001"));
  EXPECT_EQ(f.facade->ppadGetDUKPTKeyKSN(2, &e), hex("FFFF9876543210E00001"));
  // The DUKPT MAC uses key 255, the current transaction key.
  ASSERT_TRUE(f.facade->ppadCryptoDUKPTMACWithMode(1, Bytes(8, 0), Bytes(16, 0), plain, &e)) << e.text;
  EXPECT_EQ(sent(0x31).back()[2], 255);
  const auto keys = f.facade->ppadGetKeysInfo(&e);
  ASSERT_TRUE(keys);
  // The 3DES key in slot 4 and the DUKPT key in slot 2; the DUKPT key is listed last.
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_TRUE(keys->back().isDUKPTKey());
}

TEST_F(Connected, LegacyEmvStepsAndCAKeys) {
  Error e;
  ASSERT_TRUE(f.facade->emvInitialise(&e)) << e.text;
  ASSERT_TRUE(f.facade->emvUpdateTVRByte(3, 7, 1, &e));
  ASSERT_TRUE(f.facade->emvCheckTVRByte(3, 7, &e));
  // The bit set just before comes back as 1 in the status word, since the bool only says that the
  // check ran.
  EXPECT_EQ(f.api->emvLastStatus(), 1);
  // 16 is the check, followed by byte 3 and bit 7.
  EXPECT_EQ(sent(0x37).back(), hex("160307"));
  EXPECT_FALSE(f.facade->emvScriptProcessing(0x70, &e));
  EXPECT_EQ(f.api->emvLastStatus(), 1);  // kept from the last step that succeeded

  // Application lists: a 16-character label fits, 17 do not, nor more than 50 applications.
  KXEMVApplication app{hex("A0000000031010"), "VISA CREDIT 1234", 1};
  ASSERT_TRUE(f.facade->emvLoadAppList({app}, 0, false, &e)) << e.text;
  // The leading 00 00 01 is selection method 0, blocked AIDs off and one application. Then come
  // the AID's length 07, the AID, match criteria 01, the 16 label bytes and a closing 00.
  model([](PinpadModel& m) { EXPECT_EQ(m.emvAppList, hex("000001" "07A0000000031010" "01" "56495341204352454449542031323334" "00")); });
  // A label that does not convert (too long, not ASCII) gives NO without an error.
  f.bench.device->frames().clearHostFrames();
  // The bad entry stands second, so an empty frame list afterwards proves that the good first
  // entry was not sent on its own. The second label holds C3 89, the two UTF-8 bytes of an
  // accented letter.
  for (const std::string& label : {app.label + "5", std::string("CR\xC3\x89" "DIT")}) {
    KXEMVApplication bad = app;
    bad.label = label;
    e = Error();
    EXPECT_FALSE(f.facade->emvLoadAppList({app, bad}, 0, false, &e)) << label;
    EXPECT_FALSE(e.isError()) << label;
  }
  EXPECT_FALSE(f.facade->emvLoadAppList(std::vector<KXEMVApplication>(51), 0, false, &e));
  EXPECT_EQ(e.code, -9);
  EXPECT_TRUE(sent(0x37).empty());
  // An empty list is valid and is sent with a count of 0.
  ASSERT_TRUE(f.facade->emvLoadAppList({}, 1, true, &e));
  EXPECT_EQ(sent(0x37).back(), hex("05010100"));

  model([](PinpadModel& m) { m.emvCommonList = hex("0002" "07A0000000031010" "04" "56495341" "05A000000004" "02" "4D43"); });
  // Starts as true, so the false expected below must have been written by the call.
  bool confirm = true;
  const auto common = f.facade->emvGetCommonAppList(&confirm, &e);
  ASSERT_TRUE(common);
  ASSERT_EQ(common->size(), 2u);
  EXPECT_FALSE(confirm);
  EXPECT_EQ((*common)[1].aid, hex("A000000004"));
  EXPECT_EQ((*common)[1].label, "MC");

  // CA keys in slots 0 and 5.
  ASSERT_TRUE(f.facade->caImportKeyNumber(0, hex("A000000003F1"), Bytes(176, 1), {3}, &e));
  ASSERT_TRUE(f.facade->caImportKeyNumber(5, hex("A000000004FE"), Bytes(128, 1), {3}, &e));
  const auto ca = f.facade->caGetKeysData(&e);
  ASSERT_TRUE(ca);
  ASSERT_EQ(ca->size(), 2u);
  EXPECT_EQ((*ca)[0].keyIndex, 0);
  EXPECT_EQ((*ca)[1].keyIndex, 5);
  EXPECT_EQ((*ca)[1].RIDI, hex("A000000004FE"));
  EXPECT_EQ((*ca)[0].moduleLength, 176);
}

TEST_F(Connected, EncryptedTagsUnderDUKPTReuseTheLastSerialForKey255) {
  Bytes initial = devices::dukpt::initialKey(hex("0123456789ABCDEFFEDCBA9876543210"), hex("FFFF9876543210E00000"));
  initial.insert(initial.end(), {0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, 0x00, 0x00});
  ASSERT_EQ(f.bench.pad->cryptoDUKPTInitialKey(0, 3, initial), 0);
  Error e;
  ASSERT_TRUE(f.facade->emvSetDataAsBinary(0x9F02, hex("000000001000"), &e));
  // Generates from key 3, which takes the counter from 0 to 1 and leaves the serial number
  // remembered for the second read.
  const auto first = f.facade->emvGetTagsEncryptedDUKPT(hex("9F02"), 3, 7, &e);
  ASSERT_TRUE(first) << e.text;
  EXPECT_EQ(Bytes(first->end() - 10, first->end()), hex("FFFF9876543210E00001"));
  // The key for counter 1 is given as a fixed value, so the decryption does not depend on the
  // pinpad's own derivation.
  const auto plain = crypto::desDecrypt(devices::dukpt::dataKey(hex("042666B49184CFA368DE9628D0397BC9")),
                                        Bytes(first->begin(), first->end() - 10), crypto::Mode::CBC,
                                        crypto::Padding::None);
  // The tag 9F02, length 06 and six value bytes make 9 bytes, padded with 7 zeros to the 16 that
  // two DES blocks need.
  EXPECT_EQ(plain, hex("9F020600000000100000000000000000"));

  const size_t generated = [&] {
    size_t n = 0;
    // Subcommand 06 of group 0x32 is the key generation; counting it before and after the second
    // read shows whether another key was made.
    for (const auto& d : sent(0x32)) n += d[0] == 0x06;
    return n;
  }();
  const auto again = f.facade->emvGetTagsEncryptedDUKPT(hex("9F02"), 255, 7, &e);
  ASSERT_TRUE(again);
  EXPECT_EQ(Bytes(again->end() - 10, again->end()), hex("FFFF9876543210E00001"));
  size_t after = 0;
  for (const auto& d : sent(0x32)) after += d[0] == 0x06;
  EXPECT_EQ(after, generated);  // no new key
  // The tag read itself names key 255 as well.
  EXPECT_EQ(sent(0x37).back()[1], 255);
}

}  // namespace
}  // namespace kestra::testing
