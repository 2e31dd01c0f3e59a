// The omniKey CCID reader driver against the simulated reader: protocol set-up, slot
// notifications, the CCID answer checks, reader commands and the storage-card APDUs.

#include "sdk/rf/OmniKey.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <utility>

#include "platform/foundation/Bytes.h"
#include "sdk/rf/Iso14.h"
#include "sdk/rf/Iso15.h"
#include "testing/sdk/rf/RFTestSupport.h"
#include "sdk/rf/RFWrapper.h"
#include "sdk/foundation/KXUNISDKGlobals.h"
#include "testing/devices/base/JoiningThread.h"
#include "testing/devices/rf/SimulatedOmniKey.h"

namespace kestra {
namespace {
namespace omnikey_test {

using devices::RfCard;
using devices::SimulatedOmniKey;
using foundation::fromHex;
using foundation::toHex;

// The text must be valid hex, since the optional is dereferenced without a check.
Bytes hex(const char* h) { return *fromHex(h); }

// The host device hands the reader's answer back as the write's result; notifications
// arrive as reader input.
class CcidTransport final : public RFReaderTransport {
 public:
  explicit CcidTransport(std::shared_ptr<SimulatedOmniKey> r) : reader(std::move(r)) {
    // The callback captures nothing, so the reader holds no reference back to the transport that
    // owns it. Notifications enter RFWrapper on the thread that called insert() or remove().
    reader->onNotify = [](const Bytes& b) { RFWrapper::dataAvaiable(b); };
  }
  std::optional<Bytes> rfReaderWrite(int type, const uint8_t* data, int length, foundation::Error* error) override {
    EXPECT_EQ(type, kRFReaderOmniKey);
    auto answer = reader->transfer(Bytes(data, data + length));
    // A silent reader becomes error -6, the code that the answer checks expect back from
    // iClassAPDU.
    if (!answer && error) *error = foundation::Error{"com.sabrel.errors", -6, "Timeout"};
    return answer;
  }
  std::shared_ptr<SimulatedOmniKey> reader;
};

// Puts a fresh simulated reader behind the static RFWrapper for one test and takes it out again at
// the end. The default mask 0x27 sets bits 0, 1, 2 and 5.
struct OmniKeyBench {
  std::shared_ptr<SimulatedOmniKey> reader = std::make_shared<SimulatedOmniKey>();
  std::shared_ptr<rftest::CardRecorder> cards = std::make_shared<rftest::CardRecorder>();
  explicit OmniKeyBench(int mask = 0x27) {
    // The transport has to be in place before init, because init already sends its escapes through
    // it.
    RFWrapper::setCommDelegate(std::make_shared<CcidTransport>(reader));
    RFWrapper::setDelegate(cards);
    RFWrapper::setReaderType(kRFReaderOmniKey);
    // EXPECT rather than ASSERT: a fatal assertion returns from the function, which a constructor
    // does not allow.
    EXPECT_TRUE(RFWrapper::init(mask, 300));
  }
  // Closes while both delegates are still set, then drops them, because RFWrapper's static state
  // outlives the bench and the next test would otherwise see this one's reader.
  ~OmniKeyBench() {
    RFWrapper::close();
    RFWrapper::setDelegate(nullptr);
    RFWrapper::setCommDelegate(nullptr);
  }
};

TEST(OmniKey, InitEnablesTheProtocolsOfTheMask) {
  struct Case {
    int mask;
    const char* enables;  // EN byte of each of the seven escapes
  };
  // Two digits per escape, in sending order: 0x27 turns on the first and the last four, 0x04 the
  // seventh alone.
  const Case cases[] = {{0x01, "FF00000000000000"}, {0x27, "FF0000FFFFFFFF"}, {0x04, "000000000000FF"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    OmniKeyBench bench(c.mask);
    const auto received = bench.reader->received();
    ASSERT_EQ(received.size(), 7u);
    std::string enables;
    for (size_t i = 0; i < received.size(); ++i) {
      const Bytes& a = received[i].apdu;
      EXPECT_EQ(received[i].slot, 0);
      // Numbers are compared relative to the first one, because the counter need not start at
      // zero. It wraps in a byte: after 255 comes 0.
      EXPECT_EQ(received[i].sequence, (received[0].sequence + int(i)) % 256);
      // Five header bytes, the 0x0F = 15 data bytes announced in the fifth, and one trailing byte.
      ASSERT_EQ(a.size(), 21u);
      EXPECT_EQ(toHex(Bytes(a.begin(), a.begin() + 14)), "FF6800000F0200000D0702020301");
      enables += toHex(Bytes{a[19]});
    }
    EXPECT_EQ(enables, std::string(c.enables).substr(0, 14));
    EXPECT_EQ(toHex(Bytes{received[3].apdu[14], received[6].apdu[14]}), "0406");
  }
}

TEST(OmniKey, SlotNotificationsReportCardsAndRemovals) {
  OmniKeyBench bench;
  auto card = RfCard::mifareClassic1K(hex("11223344"));
  // A notification holds two bits per slot, the lower for "card present" and the upper for
  // "changed". So 03 is a card arriving in slot 0, 02 is slot 0 emptied, and 30 is a card arriving
  // in slot 2.
  bench.reader->insert(0, card);  // 50 03
  ASSERT_EQ(bench.cards->log.lines(), std::vector<std::string>{"card:0"});
  RFCardEntry e = *rfCard(0);
  EXPECT_EQ(e.readerType, kRFReaderOmniKey);
  EXPECT_EQ(e.channel, 255);
  EXPECT_TRUE(RFWrapper::initCard(0));
  // Detection cannot resume while the card still lies in the slot: the driver answers -20 and the
  // wrapper false. After the removal the same calls succeed.
  EXPECT_EQ(omniKeyResumeLoop(0), -20);
  EXPECT_FALSE(RFWrapper::omniResumeCardDetection(0));
  bench.reader->remove(0);  // 50 02
  EXPECT_EQ(omniKeyResumeLoop(0), 0);
  EXPECT_TRUE(RFWrapper::resumeCardDetection(0));

  bench.reader->insert(2, card);  // 50 30
  EXPECT_EQ(bench.cards->log.lines().back(), "card:2");
  // Slots the card table cannot hold are ignored; so are messages that are no notification.
  const size_t before = bench.cards->log.size();
  for (const char* message : {"500C00", "50C000", "50", "51030000", "5003000000"}) {
    SCOPED_TRACE(message);
    RFWrapper::dataAvaiable(hex(message));
  }
  EXPECT_EQ(bench.cards->log.size(), before);
  EXPECT_EQ(omniKeyResumeLoop(5), -9);
  // The bench's destructor closes once more, so a second close has to be harmless.
  RFWrapper::close();
  RFWrapper::dataAvaiable(hex("5003"));  // not initialised: nothing
  EXPECT_EQ(bench.cards->log.size(), before);
}

// A card delegate that throws, or a log handler that throws while the input is read: the
// input that found the card ends, no lock of the stack stays held, and the next reader input
// (from another thread) is read and its card told.
TEST(OmniKey, WhatTheCallerHandsInThrowsAndTheNextReaderInputIsRead) {
  // Records the card first and throws afterwards, so the log shows that the delegate was reached
  // even when the call ends in an exception.
  class Throwing final : public RFWrapperDelegate {
   public:
    devices::CallRecorder log;
    std::function<void()> raise;
    void rfCardDetected(int cardIndex) override {
      log.add("card:" + std::to_string(cardIndex));
      // The exchange empties raise before calling it, so the first card throws and the second one
      // is handled normally.
      if (auto r = std::exchange(raise, nullptr)) r();
    }
  };
  struct Row {
    const char* name;
    std::function<void()> raise;  // by the delegate, once
    bool logHandlerThrows;
  };
  const Row rows[] = {
      {"a delegate throwing a standard exception", [] { throw std::runtime_error("card"); }, false},
      {"a delegate throwing an int", [] { throw 42; }, false},
      {"a log handler that throws", nullptr, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    OmniKeyBench bench;
    auto delegate = std::make_shared<Throwing>();
    delegate->raise = row.raise;
    RFWrapper::setDelegate(delegate);
    // Set after the bench is built, so that init runs with the ordinary handler. This one keeps
    // throwing for both inputs of the row, and it is global, hence the reset below.
    if (row.logHandlerThrows) KXUNISDKGlobals::setLogHandler([](const std::string&) { throw 42; });
    auto card = RfCard::mifareClassic1K(hex("11223344"));
    // Each input on a thread of its own, as a host device's reader threads deliver it.
    for (int slot : {0, 2}) {
      std::atomic<bool> read{false};
      // A new thread for each input matters: a lock left held by the first would block the second,
      // while a recursive lock taken again on the same thread could hide that.
      devices::JoiningThread input([&] {
        EXPECT_NO_THROW(bench.reader->insert(slot, card));
        read = true;
      });
      ASSERT_TRUE(delegate->log.waitForCount(size_t(slot == 0 ? 1 : 2))) << "the input of slot " << slot;
      input.join();
      EXPECT_TRUE(read);
    }
    KXUNISDKGlobals::setLogHandler({});
    EXPECT_EQ(delegate->log.lines(), (std::vector<std::string>{"card:0", "card:2"}));
  }
}

// A data block is a ten-byte header, starting with 80 and a four-byte length with the low byte
// first, followed by that many bytes, the last two being the status word. Each case breaks one of
// these rules and must give -1.
TEST(OmniKey, AnswersThatAreNoWholeDataBlockAreRefused) {
  OmniKeyBench bench;
  const Bytes apdu = hex("FFCA000000");
  const struct {
    const char* name;
    const char* answer;
  } cases[] = {
      {"nine bytes", "800200000000000000"},
      {"empty", ""},
      {"another message", "81020000000000000000" "9000"},
      {"slot status", "6C000000000000000000"},
      {"longer than held", "80040000000000000000" "9000"},
      {"no status word", "80010000000000000000" "90"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bench.reader->setNextAnswer(hex(c.answer));
    uint16_t sw = 0;
    Bytes out;
    EXPECT_EQ(iClassAPDU(0, apdu.data(), int(apdu.size()), &sw, &out), -1);
  }
  uint16_t sw = 0;
  Bytes out;
  // The length says 4, so AABB9000 is the answer and FFFF is ignored. The result 2 counts the data
  // without the status word.
  bench.reader->setNextAnswer(hex("80040000000000000000" "AABB9000" "FFFF"));  // extra bytes after it
  EXPECT_EQ(iClassAPDU(0, apdu.data(), int(apdu.size()), &sw, &out), 2);
  EXPECT_EQ(sw, 0x9000);
  EXPECT_EQ(toHex(out), "AABB");
  EXPECT_EQ(iClassAPDU(0, Bytes(503).data(), 503, &sw, &out), -9);  // too long for a message
  bench.reader->setSilent(true);
  EXPECT_EQ(iClassAPDU(0, apdu.data(), int(apdu.size()), &sw, &out), -6);
}

TEST(OmniKey, ReaderCommandsGoAsEscapes) {
  OmniKeyBench bench;
  Bytes command = {'O', 'M', 'N', 'I', 3};
  // 600 bytes do not fit one escape: they go as 255 + 255 + 90, between an opening and a closing
  // escape, which makes five.
  Bytes body(600);
  // The values run through 0 to 255 and start over, so a chunk that is lost or out of order
  // changes the body the reader puts together.
  for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i);
  command.insert(command.end(), body.begin(), body.end());
  const size_t before = bench.reader->escapes().size();
  ASSERT_EQ(rfCardTransceive(kOmniKeyCardChannel, command.data(), int(command.size())), 0);
  const auto escapes = bench.reader->escapes();
  ASSERT_EQ(escapes.size() - before, 5u);
  EXPECT_EQ(toHex(escapes[before]), "FF680A000400000000");
  EXPECT_EQ(toHex(Bytes(escapes[before + 1].begin(), escapes[before + 1].begin() + 5)), "FF680A01FF");
  EXPECT_EQ(escapes[before + 2][4], 255);
  EXPECT_EQ(escapes[before + 3][4], 90);
  EXPECT_EQ(toHex(escapes[before + 4]), "FF680A0300");
  EXPECT_EQ(bench.reader->readerCommand(), body);
  // The command succeeded without any data to return, so the stored answer must be empty and not a
  // leftover.
  EXPECT_TRUE(rfCmdAnswer().empty());

  const Bytes info = {'O', 'M', 'N', 'I', 1};
  ASSERT_EQ(rfCardTransceive(kOmniKeyCardChannel, info.data(), int(info.size())), 0);
  EXPECT_EQ(rfCmdAnswer(), (Bytes{'O', 'K', '5', '0', '2', '2'}));
  const Bytes other = {'O', 'M', 'N', 'I', 9};
  EXPECT_EQ(rfCardTransceive(kOmniKeyCardChannel, other.data(), int(other.size())), -20);
  const Bytes unknownChannel = {0x30, 0x04};
  EXPECT_EQ(rfCardTransceive(kRFChannelFelica, unknownChannel.data(), 2), -20);
}

TEST(OmniKey, RawApdusReachTheCardInTheSlot) {
  OmniKeyBench bench;
  bench.reader->insert(1, RfCard::desfire(hex("04AABBCCDDEEFF")));
  // The fifth byte picks the operation: 1 asks for information, 2 passes on an APDU, 3 sends a
  // long reader command. Others, such as 9, are refused with -20.
  Bytes command = {'O', 'M', 'N', 'I', 2};
  const Bytes apdu = hex("00A4040003112233");
  command.insert(command.end(), apdu.begin(), apdu.end());
  ASSERT_EQ(rfCardTransceive(kOmniKeyCardChannel, command.data(), int(command.size())), 0);
  // The status word stays at the end of the answer here, unlike in iClassAPDU, which returns it
  // separately.
  EXPECT_EQ(toHex(rfCmdAnswer()), "1122339000");
  // The command names no slot; the driver has to find the one that holds the card.
  EXPECT_EQ(bench.reader->received().back().slot, 1);
}

TEST(OmniKey, MifareFramesBecomeStorageCardApdus) {
  OmniKeyBench bench;
  auto card = RfCard::mifareClassic1K(hex("DEADBEEF"));
  const uint8_t keyA[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  // Sector 2 covers blocks 8 to 11, four blocks to a sector, so a login on block 8 also opens
  // block 9 used below.
  card->setKeys(2, Bytes(keyA, keyA + 6), Bytes(6, 0xBB));
  bench.reader->insert(0, card);
  // The card protocols address it on the Mifare channel.
  rfUpdateCard(0, [&](RFCardEntry& e) {
    e.channel = kRFChannelIso14443A;
    e.type = kCardMifareClassic1K;
    std::memcpy(e.UID, card->uid.data(), 4);
    e.uidLen = 4;
  });
  const uint8_t wrong[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(mfAuth(0, 'A', 8, wrong), -20);  // the card refuses the key: not a success
  ASSERT_EQ(mfAuth(0, 'A', 8, keyA), 0);
  const auto sent = bench.reader->received();
  // A login takes two APDUs: the first loads the key into reader slot 1, the second authenticates
  // block 08 with key type 60 (key A) from that slot.
  EXPECT_EQ(toHex(sent[sent.size() - 2].apdu), "FF82000106A0A1A2A3A4A5");
  EXPECT_EQ(toHex(sent.back().apdu), "FF860000050100086001");
  const Bytes data = hex("00112233445566778899AABBCCDDEEFF");
  ASSERT_EQ(mfWrite16(0, 9, data.data()), 0);
  uint8_t block[16];
  ASSERT_EQ(mfRead16(0, 9, block), 0);
  EXPECT_EQ(Bytes(block, block + 16), data);
  // A key loaded into the reader, then used by its slot.
  ASSERT_EQ(mfLoadKey(4, 'B', Bytes(6, 0xBB).data()), 0);
  ASSERT_EQ(mfAuthByLoadedKey(0, 'B', 8, 4), 0);
  // Only the authentication is sent this time, with 61 for key B and 04 for the slot loaded
  // before.
  EXPECT_EQ(toHex(bench.reader->received().back().apdu), "FF860000050100086104");
  // The card leaves in the middle of its use.
  bench.reader->remove(0);
  EXPECT_EQ(mfRead16(0, 9, block), -20);
  EXPECT_EQ(omniKeyResumeLoop(0), 0);
}

TEST(OmniKey, Iso15693FramesBecomeStorageCardApdus) {
  OmniKeyBench bench;
  auto tag = RfCard::iso15693(hex("E1E2E3E4E5E604E0"), 8, 4);
  bench.reader->insert(0, tag);
  rfUpdateCard(0, [&](RFCardEntry& e) {
    e.channel = kRFChannelIso15693;
    std::memcpy(e.UID, tag->uid.data(), 8);
    e.uidLen = 8;
    e.blockSize = 4;
  });
  int count = 2;
  ASSERT_EQ(iso15Write(0, 3, &count, hex("0102030405060708")), 0);
  // Blocks are written one APDU at a time, so the last one carries block 4 with the second half of
  // the data.
  EXPECT_EQ(toHex(bench.reader->received().back().apdu), "FFD6000404" "05060708");
  Bytes out;
  count = 2;
  ASSERT_EQ(iso15Read(0, 3, &count, &out), 0);
  EXPECT_EQ(toHex(out), "0102030405060708");
  EXPECT_EQ(toHex(bench.reader->received().back().apdu), "FFB0000404");
  // A refusal by the tag itself must come back as an error and not pass for a finished write.
  tag->lockedBlocks[4] = true;
  count = 1;
  EXPECT_EQ(iso15Write(0, 4, &count, hex("FFFFFFFF")), -20);
  EXPECT_EQ(iso15LockBlock(0, 4), -20);  // no APDU for it
}

}  // namespace omnikey_test
}  // namespace
}  // namespace kestra
