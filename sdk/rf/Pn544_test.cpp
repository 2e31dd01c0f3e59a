// The pn544 controller driver against the simulated controller: set-up, detection of each
// card family, exchanges through the gates, the removal check and the link layer.

#include "sdk/rf/Pn544.h"

#include <gtest/gtest.h>

#include <climits>

#include "platform/foundation/Bytes.h"
#include "sdk/rf/Felica.h"
#include "sdk/rf/Iso14.h"
#include "sdk/rf/Iso15.h"
#include "testing/sdk/rf/RFTestSupport.h"
#include "sdk/rf/RFWrapper.h"
#include "testing/devices/rf/SimulatedPn544.h"

namespace kestra {
namespace {
namespace pn544_test {

using devices::RfCard;
using devices::SimulatedPn544;
using foundation::fromHex;
using foundation::toHex;

// Dereferences the decoded result unchecked, so it is meant for literals that are valid hex.
Bytes hex(const char* h) { return *fromHex(h); }

// The controller's bytes come back on the thread that caused them, as soon as they are made.
class ControllerTransport final : public RFReaderTransport {
 public:
  explicit ControllerTransport(std::shared_ptr<SimulatedPn544> c) : controller(std::move(c)) {
    controller->onOutput = [](const Bytes& b) { RFWrapper::dataAvaiable(b); };
  }
  // Answers with an empty but present value: the front reads a missing one as a failed write. The
  // chip's own answer takes the other path, through `onOutput`, and has already arrived when this
  // returns.
  std::optional<Bytes> rfReaderWrite(int type, const uint8_t* data, int length, foundation::Error*) override {
    EXPECT_EQ(type, kRFReaderPn544);
    controller->receive(Bytes(data, data + length));
    return Bytes{};
  }
  std::shared_ptr<SimulatedPn544> controller;
};

// One simulated controller wired into the process-wide front. The transport has to be in place
// before a test calls `init`, because the set-up commands go out through it, and the reader type
// selects the driver. Since the front outlives the bench, the destructor undoes the wiring,
// closing the driver while its transport is still attached.
struct Pn544Bench {
  std::shared_ptr<SimulatedPn544> controller = std::make_shared<SimulatedPn544>();
  std::shared_ptr<rftest::CardRecorder> cards = std::make_shared<rftest::CardRecorder>();
  Pn544Bench() {
    RFWrapper::setCommDelegate(std::make_shared<ControllerTransport>(controller));
    RFWrapper::setDelegate(cards);
    RFWrapper::setReaderType(kRFReaderPn544);
  }
  ~Pn544Bench() {
    RFWrapper::close();
    RFWrapper::setDelegate(nullptr);
    RFWrapper::setCommDelegate(nullptr);
  }
  // Places `card`; its table index once reported and initialised, or -1.
  int present(const std::shared_ptr<RfCard>& card) {
    // Detection runs synchronously inside `place`, so the recorder's log has grown by the time
    // that call returns. Comparing sizes catches a card reported twice as well as one not
    // reported.
    const size_t before = cards->log.size();
    controller->place(card);
    if (cards->log.size() != before + 1) return -1;
    // The card index is the number that follows the first five characters of the recorded line.
    const int index = std::stoi(cards->log.lines()[before].substr(5));
    return RFWrapper::initCard(index) ? index : -1;
  }
};

TEST(Pn544, InitCreatesThePipesOfTheSupportedCardsAndStartsPolling) {
  struct Case {
    int mask;
    std::vector<int> gates;
    uint8_t loop;
  };
  // The masks combine card families: 0x01 asks for gate 0x13, 0x02 for 0x11, and 0x24 for 0x14 and
  // 0x12. The loop byte adds up the same way: 0x81 for 0x01 and 0x9C for 0x24, and 0x27 gives 0x81
  // | 0x9C | 0x02 = 0x9F.
  const Case cases[] = {
      {0x27, {0x90, 0x13, 0x11, 0x14, 0x12, 0x94}, 0x9F},
      {0x01, {0x90, 0x13, 0x94}, 0x81},
      {0x24, {0x90, 0x14, 0x12, 0x94}, 0x9C},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    Pn544Bench bench;
    ASSERT_TRUE(RFWrapper::init(c.mask, 300));
    const auto pipes = bench.controller->pipes();
    std::vector<int> gates;
    for (const auto& [gate, pipe] : pipes) gates.push_back(gate);
    // The table's gates are not in numeric order, so they are sorted to match the ascending order
    // in which the pipes are listed.
    std::vector<int> want = c.gates;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(gates, want);
    EXPECT_EQ(bench.controller->parameter(0x94, 0x06), Bytes{c.loop});
    // 300,000 us / 48 us = 6,250 = 0x186A, sent high byte first.
    EXPECT_EQ(toHex(bench.controller->parameter(0x94, 0x08)), "186A");  // 300 ms in 48 us steps
    for (int gate : c.gates)
      if (gate != 0x90 && gate != 0x94) {
        // Exactly one request per reader gate: a second one would mean polling was started twice.
        // 0x90 and 0x94 are left out because they are not card reader gates.
        EXPECT_EQ(bench.controller->readerRequests(gate), 1) << gate;
      }
    const auto regs = bench.controller->registers();
    EXPECT_EQ(regs.count(0x009C31), 1u);
    EXPECT_EQ(regs.count(0x009C32), 1u);
  }
}

// The sleep time counts in 48 us steps in 16 bits: longer times (2,200 s, INT_MAX ms) are the
// longest it holds, negative ones none.
TEST(Pn544, SleepTimesOfAnyLengthFitTheControllersParameter) {
  // 3,000 ms is 62,500 steps, 0xF424. 3,146 ms is about 65,541 steps, just past the 65,535 that 16
  // bits hold. 2,200 s is 2.2 million ms, whose count in microseconds no longer fits a 32-bit int,
  // so a plain int product would overflow before any limit was applied.
  const std::pair<int, const char*> cases[] = {
      {3000, "F424"}, {3146, "FFFF"}, {2200 * 1000, "FFFF"}, {INT_MAX, "FFFF"}, {-1, "0000"}, {INT_MIN, "0000"}};
  for (const auto& [ms, want] : cases) {
    SCOPED_TRACE(ms);
    Pn544Bench bench;
    ASSERT_TRUE(RFWrapper::init(0x01, ms));
    EXPECT_EQ(toHex(bench.controller->parameter(0x94, 0x08)), want);
  }
}

TEST(Pn544, FelicaPollingParametersGoToTheControllerAtInit) {
  Pn544Bench bench;
  // Set before `init`, which is what writes them to the registers.
  pn544FelicaSetPollingParams(0x01, 0x12FC);
  ASSERT_TRUE(RFWrapper::init(0x04, 300));
  // The parameters are kept outside the bench, so they are overwritten here before another test
  // runs. The registers are read after this call and must still hold what `init` wrote, with the
  // system code split high byte first.
  pn544FelicaSetPollingParams(-1, -1);
  const auto regs = bench.controller->registers();
  EXPECT_EQ(regs.at(0x009F9A), 0x01);
  EXPECT_EQ(regs.at(0x009F9B), 0x12);
  EXPECT_EQ(regs.at(0x009F9C), 0xFC);
}

TEST(Pn544, MifareCardIsDetectedIdentifiedAndUsed) {
  Pn544Bench bench;
  ASSERT_TRUE(RFWrapper::init(0x27, 300));
  auto card = RfCard::mifareClassic1K(hex("C0FFEE01"));
  const uint8_t keyA[6] = {1, 2, 3, 4, 5, 6};
  // Sector 1 of a Classic 1K covers blocks 4 to 7, so authenticating block 4 below also opens
  // block 5.
  card->setKeys(1, Bytes(keyA, keyA + 6), Bytes(6, 0xB1));
  const int index = bench.present(card);
  ASSERT_GE(index, 0);
  const RFCardEntry e = *rfCard(index);
  EXPECT_EQ(e.readerType, kRFReaderPn544);
  EXPECT_EQ(e.channel, kRFChannelIso14443A);
  EXPECT_EQ(e.type, kCardMifareClassic1K);
  EXPECT_EQ(e.ATQA, 0x0400);
  EXPECT_EQ(e.SAK, 0x08);
  EXPECT_EQ(toHex(Bytes(e.UID, e.UID + e.uidLen)), "C0FFEE01");

  ASSERT_EQ(mfAuth(index, 'A', 4, keyA), 0);
  const Bytes data = hex("0F0E0D0C0B0A09080706050403020100");
  ASSERT_EQ(mfWrite16(index, 5, data.data()), 0);
  uint8_t block[16];
  ASSERT_EQ(mfRead16(index, 5, block), 0);
  EXPECT_EQ(Bytes(block, block + 16), data);
  // A key stored in the controller's registers.
  ASSERT_EQ(mfLoadKey(3, 'B', Bytes(6, 0xB1).data()), 0);
  EXPECT_EQ(bench.controller->registers().at(0x9F3E + 36), 0xB1);
  EXPECT_EQ(mfAuthByLoadedKey(index, 'B', 4, 3), 0);
  EXPECT_LT(mfAuthByLoadedKey(index, 'A', 4, 3), 0);  // key A slot 3 holds nothing

  // The card stays: the removal check says so; once it left, polling resumes.
  EXPECT_EQ(pn544ResumeLoop(index), -21);
  EXPECT_EQ(bench.controller->resumes(), 0);
  bench.controller->remove(card);
  EXPECT_EQ(mfRead16(index, 5, block), -6);  // removed mid-use: the controller's time-out
  EXPECT_TRUE(RFWrapper::resumeCardDetection(index));
  // The refused check above must not have resumed anything, so the count goes straight from 0 to
  // 1.
  EXPECT_EQ(bench.controller->resumes(), 1);
}

TEST(Pn544, DesfireIsClassifiedAndProbedThroughRawFrames) {
  Pn544Bench bench;
  ASSERT_TRUE(RFWrapper::init(0x01, 300));
  auto card = RfCard::desfire(hex("04112233445566"));
  const int index = bench.present(card);
  ASSERT_GE(index, 0);
  EXPECT_EQ(rfCard(index)->type, kCardMifareDesfire);
  EXPECT_EQ(rfCard(index)->dfHardwareVersion, 0x0100);
  Bytes out;
  uint16_t sw = 0;
  ASSERT_GE(iso14APDU(index, 0x00, 0xB0, 0x00, 0x00, hex("CAFE"), &out, 0, &sw), 0);
  EXPECT_EQ(sw, 0x9000);
  // The simulated card returns the command's data, so equal bytes show that the payload survived
  // both directions.
  EXPECT_EQ(toHex(out), "CAFE");
  EXPECT_EQ(pn544ResumeLoop(index), -21);
  bench.controller->remove(card);
  EXPECT_EQ(pn544ResumeLoop(index), 0);
  // A raw frame longer than the controller takes is refused before sending.
  EXPECT_EQ(mfRaw(kRFChannelIso14443A, Bytes(30).data(), 30), -9);
}

TEST(Pn544, FelicaAndIso15693CardsAreIdentifiedAndUsed) {
  Pn544Bench bench;
  ASSERT_TRUE(RFWrapper::init(0x24, 300));
  auto felica = RfCard::felica(hex("0123456789ABCDEF"));
  int index = bench.present(felica);
  ASSERT_GE(index, 0);
  RFCardEntry e = *rfCard(index);
  EXPECT_EQ(e.type, kCardFelica);
  EXPECT_EQ(toHex(Bytes(e.UID, e.UID + e.uidLen)), "0123456789ABCDEF");
  EXPECT_EQ(toHex(Bytes(e.PMm, e.PMm + 8)), toHex(felica->pmm));
  const Bytes data(16, 0x42);
  ASSERT_EQ(felicaWrite(index, 0x1009, 1, 1, data), 0);
  Bytes out;
  ASSERT_EQ(felicaRead(index, 0x1009, 1, 1, &out), 0);
  EXPECT_EQ(out, data);
  // A refusal by the card itself comes back as the command-failed code.
  EXPECT_EQ(felicaWrite(index, 0x0B00, 1, 1, data), -20);
  // The card has to leave and polling has to resume before the next card can be reported.
  bench.controller->remove(felica);
  EXPECT_EQ(pn544ResumeLoop(index), 0);

  // Eight blocks of four bytes. The UID is given least significant byte first, so the 0xE0 that
  // begins an ISO 15693 UID stands last.
  auto tag = RfCard::iso15693(hex("C1C2C3C4C5C604E0"), 8, 4);
  index = bench.present(tag);
  ASSERT_GE(index, 0);
  e = *rfCard(index);
  EXPECT_EQ(e.type, kCardIso15693);
  EXPECT_EQ(e.nBlocks, 8);
  // The count is passed by pointer, so it is set to 1 again before the later calls.
  int count = 1;
  ASSERT_EQ(iso15Write(index, 1, &count, hex("01020304")), 0);
  ASSERT_EQ(iso15LockBlock(index, 1), 0);
  count = 1;
  EXPECT_EQ(iso15Write(index, 1, &count, hex("FFFFFFFF")), -20);
  Bytes block;
  count = 1;
  ASSERT_EQ(iso15Read(index, 1, &count, &block), 0);
  // The first write's bytes are still there, so the refused write changed nothing on the tag.
  EXPECT_EQ(toHex(block), "01020304");
  EXPECT_EQ(pn544ResumeLoop(index), -21);
}

TEST(Pn544, TypeBCardBecomesAPlainIso14443BCard) {
  Pn544Bench bench;
  ASSERT_TRUE(RFWrapper::init(0x02, 300));
  const int index = bench.present(RfCard::typeB(hex("0A0B0C0D")));
  ASSERT_GE(index, 0);
  const RFCardEntry e = *rfCard(index);
  EXPECT_EQ(e.channel, kRFChannelIso14443B);
  EXPECT_EQ(e.type, kCardIso14443B);
  EXPECT_EQ(toHex(Bytes(e.UID, e.UID + e.uidLen)), "0A0B0C0D");
}

TEST(Pn544, ResponseCodesBecomeDriverCodes) {
  Pn544Bench bench;
  ASSERT_TRUE(RFWrapper::init(0x01, 300));
  // Several controller codes share a driver code, such as 0x8A and 0x8B, so the driver code cannot
  // be turned back into the controller's.
  const std::pair<uint8_t, int> cases[] = {{0x81, -3},  {0x82, -9},  {0x83, -20}, {0x84, -19},
                                           {0x85, -16}, {0x86, -3},  {0x87, -17}, {0x88, -1},
                                           {0x89, -6},  {0x8A, -23}, {0x8B, -23}, {0x8C, -1}};
  for (const auto& [code, want] : cases) {
    SCOPED_TRACE(int(code));
    // The loop reuses one bench, so every failed command must also leave the driver able to run
    // the next one.
    bench.controller->failNext(code);
    EXPECT_EQ(pn544SetRegister(0x9F00, 1), want);
  }
}

TEST(Pn544, LinkFramesAreNumberedFragmentedAndChecked) {
  // Published check values: CRC-16/X-25 of "123456789" and CRC_A of 00 00.
  const char* text = "123456789";
  EXPECT_EQ(pn544Crc(reinterpret_cast<const uint8_t*>(text), 9, 0xFFFF, true), 0x906E);
  const uint8_t zeros[] = {0, 0};
  EXPECT_EQ(pn544Crc(zeros, 2, 0x6363, false), 0x1EA0);

  Pn544Bench bench;
  ASSERT_TRUE(RFWrapper::init(0x20, 300));
  // I-frames count N(S) 0..7 and wrap; every one carries N(R) 1.
  int expected = 0;
  for (const auto& f : bench.controller->framesIn()) {
    // The top two header bits 10 mark an I-frame; acknowledgements and resets are passed over.
    // N(S) is in bits 3 to 5 and N(R) in bits 0 to 2, so header 0x91 reads as N(S) 2, N(R) 1.
    if ((f[1] & 0xC0) != 0x80) continue;
    EXPECT_EQ((f[1] >> 3) & 7, expected % 8);
    EXPECT_EQ(f[1] & 7, 1);
    ++expected;
  }
  // At least ten I-frames are needed to prove the wrap: 0 to 7, then 0 and 1.
  EXPECT_GT(expected, 9);

  // A 60-byte message goes as fragments of 28, 28 and 4; only the last is marked.
  auto tag = RfCard::iso15693(hex("D1D2D3D4D5D604E0"), 8, 4);
  ASSERT_GE(bench.present(tag), 0);
  // Taken after the tag was identified, so that the frames of its set-up are not counted.
  const size_t before = bench.controller->framesIn().size();
  // One byte short of the message size, as the message header adds a byte in front: 1 + 59 = 60.
  const Bytes frame(59, 0x22);
  rfCardTransceive(kRFChannelIso15693, frame.data(), int(frame.size()));
  std::vector<std::pair<size_t, bool>> pieces;
  const auto frames = bench.controller->framesIn();
  // Five bytes of a link frame are not payload: length, link header, the pipe byte and two check
  // bytes. Bit 0x80 of the pipe byte marks the last fragment.
  for (size_t i = before; i < frames.size(); ++i)
    if ((frames[i][1] & 0xC0) == 0x80) pieces.push_back({frames[i].size() - 5, (frames[i][2] & 0x80) != 0});
  EXPECT_EQ(pieces, (std::vector<std::pair<size_t, bool>>{{28, false}, {28, false}, {4, true}}));
}

TEST(Pn544, BadLinkInputIsDroppedAndTheReaderResynchronises) {
  Pn544Bench bench;
  ASSERT_TRUE(RFWrapper::init(0x01, 300));
  const int pipeA = bench.controller->pipes().at(0x13);
  // Link header 0xA9 is an I-frame with N(S) 5 and N(R) 1. In 0x50 the top bits 01 mean an event
  // and the rest is 0x10, target discovered. The same frame is sent repeatedly below and must be
  // taken each time, whatever its N(S).
  const Bytes discovered = pn544Frame(0x80 | (5 << 3) | 1, {uint8_t(0x80 | pipeA), 0x50});
  Bytes bad = discovered;
  bad[bad.size() - 1] ^= 0x01;
  // A frame with a bad check empties the buffer, the good frame behind it too.
  Bytes both = bad;
  both.insert(both.end(), discovered.begin(), discovered.end());
  RFWrapper::dataAvaiable(both);
  EXPECT_EQ(bench.cards->log.size(), 0u);
  // Zero and impossible length bytes are skipped; whole frames split anywhere are taken.
  Bytes noisy{0x00, 0x00, 0xFE, 0x01};
  noisy.insert(noisy.end(), discovered.begin(), discovered.end());
  // Cuts at 0 and at the full size leave one half empty; the others fall in the noise, after the
  // length byte, and inside the payload and check.
  for (size_t cut = 0; cut <= noisy.size(); ++cut) {
    SCOPED_TRACE(cut);
    const size_t before = bench.cards->log.size();
    RFWrapper::dataAvaiable(Bytes(noisy.begin(), noisy.begin() + long(cut)));
    RFWrapper::dataAvaiable(Bytes(noisy.begin() + long(cut), noisy.end()));
    EXPECT_EQ(bench.cards->log.size(), before + 1);
  }
  // A flood of bytes that never form a frame leaves the reader usable.
  RFWrapper::dataAvaiable(Bytes(1000, 0x7F));
  // 0x7F is a believable length of 127, so that flood may leave a frame waiting for more bytes.
  // The zeros fill it up until its check fails, and further zeros are skipped as impossible
  // lengths.
  RFWrapper::dataAvaiable(Bytes(1000, 0x00));
  EXPECT_EQ(pn544SetRegister(0x9F00, 1), 0);
}

}  // namespace pn544_test
}  // namespace
}  // namespace kestra
