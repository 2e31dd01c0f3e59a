// ISO 15693 tags, FeliCa cards and smart tags, ST SRI memories, the HID reader's frames,
// the UHF reader and the HID SAM module, used through the facade as an application does:
// a simulated sleeve with its reader module (or omniKey reader, or SAM) and simulated cards.

#include <gtest/gtest.h>

#include <thread>

#include "testing/sdk/device/KXDevicesTestSupport.h"
#include "sdk/device/OKTKXDevices.h"
#include "sdk/device/PellanSleeve.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/rf/KXRFCardInfo.h"
#include "sdk/rf/RFWrapper.h"
#include "sdk/transport/GlobalQueue.h"
#include "testing/devices/rf/SimulatedOmniKey.h"
#include "testing/devices/rf/SimulatedRc663.h"
#include "testing/devices/sleeve/SimulatedSam.h"
#include "testing/devices/sleeve/SleeveTestBench.h"

namespace kestra::testing {
namespace {
namespace rf_cards_test {

using devices::RfCard;
using foundation::fromHex;
using foundation::toHex;

// Takes only well-formed hex literals, because the optional that fromHex returns is dereferenced
// without a check.
Bytes hex(const char* h) { return *fromHex(h); }

// Turns the delegate callbacks into text lines, "state:2" or "card:0:FeliCa", which the tests wait
// for and count. The waits compare whole lines, so a change to either format must be made in
// connect(), present() and the HID test too.
class CardLog final : public devices::RecordingDelegate<KXDeviceDelegate> {
 public:
  CardLog() { declare({kxsel::rfCardDetected, kxsel::connectionState}); }
  void connectionState(int s) override { record("state:" + std::to_string(s)); }
  void rfCardDetected(int index, const std::shared_ptr<KXRFCardInfo>& info) override {
    record("card:" + std::to_string(index) + ":" + (info ? info->typeStr : "?"));
  }
};

// The application's view: the facade over a device API driving a simulated sleeve.
struct CardSleeve {
  // Picks both the model string the simulated sleeve reports and the hardware attached to it.
  // Module brings the SAM along with the reader; None attaches neither.
  enum class Reader { Module, OmniKey, None };

  // Declared first so that it is destroyed last: the driver factory inside `api` was given the
  // bench's `pellan` and a raw pointer to its manager.
  devices::SleeveTestBench bench;
  std::shared_ptr<devices::SimulatedRc663> module = std::make_shared<devices::SimulatedRc663>();
  std::shared_ptr<devices::SimulatedOmniKey> omniKey = std::make_shared<devices::SimulatedOmniKey>();
  std::shared_ptr<devices::SimulatedSam> sam = std::make_shared<devices::SimulatedSam>();
  std::shared_ptr<KXDevices> api;
  std::shared_ptr<OKTKXDevices> facade;
  std::shared_ptr<CardLog> log = std::make_shared<CardLog>();

  // Static because it runs in the constructor's initialiser list, where `bench` is being built and
  // no other member exists yet.
  static devices::SimulatedSleeve::Options options(Reader reader) {
    devices::SimulatedSleeve::Options o;
    o.config.model = reader == Reader::OmniKey ? "XBCMRH" : reader == Reader::Module ? "XBCMR6" : "XBCM";
    return o;
  }

  // Readers are attached to the simulated sleeve before connect() attaches the sleeve itself, and
  // the log is registered before anything can be reported. Construction connects nothing, so a
  // test can still look at the unconnected state.
  explicit CardSleeve(Reader reader = Reader::Module) : bench(options(reader)) {
    if (reader == Reader::Module) {
      bench.sleeve->attachRfReader(module);
      bench.sleeve->attachSam(sam);
    }
    if (reader == Reader::OmniKey) bench.sleeve->attachOmniKey(omniKey);
    api = KXDevices::create(makePellanDriverFactory(bench.pellan, bench.manager.get()));
    facade = OKTKXDevices::create(api, std::make_shared<KXChargingCaseStandIn>(),
                                  std::make_shared<KXDeviceAgentStandIn>());
    facade->addDelegate(log);
  }
  ~CardSleeve() {
    // Closing waits for the sleeve like other commands, so it also needs the worker. A test that
    // never opened the reader skips it.
    if (opened) onWorker([&] { facade->rfClose(nullptr); });
    GlobalQueue::waitIdle();
    // The RFWrapper delegates are static and would outlive this fixture. They are cleared after
    // the queue has drained, so that the next test does not start with this one's.
    RFWrapper::setDelegate(nullptr);
    RFWrapper::setCommDelegate(nullptr);
  }

  bool connect() {
    // False here means the simulated sleeve did not attach; false from the wait below means the
    // application was not told of state 2 in time.
    if (!bench.sleeve->attach()) return false;
    facade->connect();
    return log->log().waitForLine("state:2");
  }
  // Commands wait for the sleeve on a worker thread while the main queue runs.
  bool onWorker(const std::function<void()>& f) {
    // Atomic because the worker sets it while this thread polls it from runUntil.
    std::atomic<bool> done{false};
    std::thread t([&] {
      // An ASSERT inside `f` returns from `f` alone. `done` is still set and onWorker still
      // returns true, so the failure is recorded but the test body carries on after the call.
      f();
      done = true;
    });
    // The main queue has to keep running here: a command called on this thread would block the
    // very queue its answer needs.
    const bool finished = bench.runUntil([&] { return done.load(); });
    // Joined even when the wait gave up, since destroying a joinable std::thread ends the process
    // and `f` usually refers to the caller's locals. A call that never returns therefore hangs
    // here instead of failing.
    t.join();
    return finished;
  }
  // Connects and opens the reader for type A and B, FeliCa, ISO 15693 and ST SRI cards.
  bool open(Error* error = nullptr) {
    if (!connect()) return false;
    // The result is kept in the member, not a local, because the destructor uses it to decide
    // whether to close.
    onWorker([&] { opened = facade->rfInit(0x67, error); });
    return opened;
  }
  // Places `card` in the module's field; its card index once the application has heard of it.
  int present(const std::shared_ptr<RfCard>& card, const std::string& typeName) {
    // Counted before the card is placed, so that a detection already in the log cannot satisfy the
    // wait. The line looked for has index 0 built in: a card reported under another index or type
    // name ends in -1.
    const size_t before = log->log().count("card:0:" + typeName);
    module->place(card);
    if (!bench.runUntil([&] { return log->log().count("card:0:" + typeName) > before; })) return -1;
    return 0;
  }

  // Set by open(). A test that calls rfInit itself must set it too, or the reader is left open at
  // the end.
  bool opened = false;
};

// Runs `call` (through the facade, on a worker) and checks that it was refused with -9 and
// `text` before the card saw a frame.
struct Refusal {
  const char* name;
  // Writes return a byte count, so their cases compare it with 0; reads convert their optional to
  // bool.
  std::function<bool(Error*)> call;  // true when the call succeeded
  const char* text;
};

// Pass null for `card` when there is no simulated card whose frames should be compared; code and
// text are still checked. The cases run in order on one connection, and a call that does not
// finish in time ends the whole list.
void expectRefused(CardSleeve& s, const std::shared_ptr<RfCard>& card, const std::vector<Refusal>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error error;
    // Starts as true so that the check below can pass only if the call ran and returned false.
    bool ok = true;
    const int frames = card ? card->frames : 0;
    ASSERT_TRUE(s.onWorker([&] { ok = c.call(&error); }));
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.code, -9);
    EXPECT_EQ(error.text, c.text);
    if (card) {
      EXPECT_EQ(card->frames, frames);
    }
  }
}

// These repeat the texts of KXDevicesRFCards.cpp letter for letter, spelling included, so a change
// there has to be made here as well.
const char* const kBlock = "Block number is invalid";
const char* const kLength = "Invalid length specified, it can only be mutiple of block size";
const char* const kData = "Data block is invalid";

// Follows one tag of 16 blocks of 4 bytes through writing, locking and refusal. The steps build on
// each other: block 3 must hold its first data before it is locked, and the later checks rely on
// that data surviving.
TEST(KXDevicesRFCards, Iso15693BlocksAreReadWrittenAndLockedThroughTheFacade) {
  CardSleeve s;
  Error error;
  ASSERT_TRUE(s.open(&error)) << error.text;
  auto tag = RfCard::iso15693(hex("A1A2A3A4A5A604E0"), 16, 4);
  const int card = s.present(tag, "ISO 15693");
  ASSERT_EQ(card, 0);
  auto& f = *s.facade;

  // Twelve bytes from block 2 fill blocks 2, 3 and 4, so block 3 receives bytes 4 to 7, 10111213.
  const Bytes data = hex("000102031011121320212223");
  int written = -1;
  std::optional<Bytes> back;
  ASSERT_TRUE(s.onWorker([&] {
    written = f.iso15693Write(card, 2, data, &error);
    back = f.iso15693Read(card, 2, 12, &error);
  }));
  EXPECT_EQ(written, 12);
  ASSERT_TRUE(back) << error.text;
  EXPECT_EQ(*back, data);
  EXPECT_EQ(tag->blocks[3], hex("10111213"));

  // Block 3 locked: its security status says so and a write over it stops there.
  std::optional<Bytes> status;
  bool twin = true;
  int twinWritten = -1;
  Error twinError;
  // With block 3 locked, the twelve-byte write gets block 2 in and is refused at block 3. The RF
  // layer lowers the block count to 1, and 1 block of 4 bytes gives the 4 returned next to the
  // error.
  ASSERT_TRUE(s.onWorker([&] {
    ASSERT_TRUE(f.iso15693LockBlock(card, 3, &error)) << error.text;
    status = f.iso15693GetBlocksSecurityStatus(card, 2, 3, &error);
    // Cleared so that the code checked afterwards can only come from the write that follows.
    error = {};
    written = f.iso15693Write(card, 2, hex("AAAAAAAABBBBBBBBCCCCCCCC"), &error);
    twin = f.iso15693Write(card, 2, hex("AAAAAAAABBBBBBBB"), &twinWritten, &twinError);
  }));
  ASSERT_TRUE(status);
  // One byte for each of blocks 2, 3 and 4; only the middle one reports a lock.
  EXPECT_EQ(toHex(*status), "000100");
  EXPECT_EQ(written, 4);  // block 2 only
  EXPECT_EQ(error.code, -20);
  EXPECT_EQ(error.text, KXErrors::getErrorDescription(-20));
  // The BOOL form does not call a write that stopped part-way a success.
  EXPECT_FALSE(twin);
  EXPECT_EQ(twinWritten, 4);
  EXPECT_EQ(twinError.code, -20);
  EXPECT_EQ(tag->blocks[3], hex("10111213"));

  // AFI and DSFID: written, locked, then refused by the tag.
  bool afterLock = true;
  ASSERT_TRUE(s.onWorker([&] {
    ASSERT_TRUE(f.iso15693WriteAFI(card, 0x33, &error)) << error.text;
    ASSERT_TRUE(f.iso15693WriteDSFID(card, 0x44, &error)) << error.text;
    ASSERT_TRUE(f.iso15693LockAFI(card, &error));
    ASSERT_TRUE(f.iso15693LockDSFID(card, &error));
    error = {};
    // The DSFID write runs only if the AFI write was refused, so `afterLock` stays false only when
    // both were. Passing nullptr to the second keeps the first call's code in `error`.
    afterLock = f.iso15693WriteAFI(card, 0x55, &error) || f.iso15693WriteDSFID(card, 0x66, nullptr);
  }));
  EXPECT_FALSE(afterLock);
  EXPECT_EQ(error.code, -20);
  EXPECT_EQ(tag->afi, 0x33);
  EXPECT_EQ(tag->dsfid, 0x44);
  EXPECT_TRUE(tag->afiLocked && tag->dsfidLocked);

  // Three blocks from 254 would end at 254 + 3 - 1 = 256, hence the block text although the length
  // is a whole multiple of 4. The first block is checked before the card is looked up, and the
  // length after it, because the block size comes from the card table. Card 9 passes the block
  // check and fails the lookup, which gives the error table's own text.
  expectRefused(s, tag,
                {{"block 256", [&](Error* e) { return bool(f.iso15693Read(card, 256, 4, e)); }, kBlock},
                 {"negative block", [&](Error* e) { return bool(f.iso15693Read(card, -1, 4, e)); }, kBlock},
                 {"past block 255", [&](Error* e) { return bool(f.iso15693Read(card, 254, 12, e)); }, kBlock},
                 {"length 6", [&](Error* e) { return bool(f.iso15693Read(card, 0, 6, e)); }, kLength},
                 {"length 0", [&](Error* e) { return bool(f.iso15693Read(card, 0, 0, e)); }, kLength},
                 {"no data", [&](Error* e) { return f.iso15693Write(card, 0, std::nullopt, e) > 0; }, kData},
                 {"empty data", [&](Error* e) { return f.iso15693Write(card, 0, Bytes{}, e) > 0; }, kData},
                 {"write of 5", [&](Error* e) { return f.iso15693Write(card, 0, Bytes(5, 1), e) > 0; }, kLength},
                 {"write block 300", [&](Error* e) { return f.iso15693Write(card, 300, Bytes(4, 1), e) > 0; }, kBlock},
                 {"status block 256",
                  [&](Error* e) { return bool(f.iso15693GetBlocksSecurityStatus(card, 256, 1, e)); }, kBlock},
                 {"lock block 256", [&](Error* e) { return f.iso15693LockBlock(card, 256, e); }, kBlock},
                 {"card 9", [&](Error* e) { return bool(f.iso15693Read(9, 0, 4, e)); }, "Invalid parameter"}});
}

// A Mifare read hands back the blocks it got together with the error, whereas the ISO 15693 read
// in the next test returns nothing once a block fails. Callers must therefore look at the error
// even when data came back.
TEST(KXDevicesRFCards, MifareClassicTakenAwayAfterTheFirstBlockIsAPartialReadThatSaysSo) {
  CardSleeve s;
  ASSERT_TRUE(s.open());
  auto card = RfCard::mifareClassic1K(hex("0A0B0C0D"));
  for (uint8_t i = 0; i < 16; ++i) {
    // Block 4 holds 00 to 0F and block 5 holds 10 to 1F, so the bytes returned show which block
    // they came from.
    card->blocks[4][i] = i;
    card->blocks[5][i] = uint8_t(0x10 + i);
  }
  ASSERT_EQ(s.present(card, "Mifare Classic 1K"), 0);
  auto& f = *s.facade;
  Error error;
  bool authenticated = false;
  // One authentication covers both blocks, since blocks 4 to 7 of a Classic 1K form one sector. It
  // has to come before removeAfter, so that its own exchanges do not use up the one answer the
  // card has left.
  ASSERT_TRUE(s.onWorker([&] { authenticated = f.mfAuthByKey(0, 'A', 4, Bytes(6, 0xFF), &error); }));
  ASSERT_TRUE(authenticated) << error.text;
  // The card answers the read of block 4, then leaves before block 5.
  s.module->removeAfter(card, 1);
  std::optional<Bytes> read;
  ASSERT_TRUE(s.onWorker([&] { read = f.mfRead(0, 4, 32, &error); }));
  ASSERT_TRUE(read);
  EXPECT_EQ(toHex(*read), "000102030405060708090A0B0C0D0E0F");
  EXPECT_EQ(error.code, -6);
  EXPECT_EQ(error.text, KXErrors::getErrorDescription(-6));
}

TEST(KXDevicesRFCards, CardTakenAwayMidCommandFailsWithTheReadersTimeOut) {
  CardSleeve s;
  ASSERT_TRUE(s.open());
  auto tag = RfCard::iso15693(hex("C1C2C3C4C5C604E0"), 16, 4);
  ASSERT_EQ(s.present(tag, "ISO 15693"), 0);
  auto& f = *s.facade;
  // The tag answers the first block of a four-block read, then leaves.
  s.module->removeAfter(tag, 1);
  Error error;
  std::optional<Bytes> read;
  // Sixteen bytes are four blocks. The first one is read, yet the negative result makes
  // iso15693Read drop it and return no data.
  ASSERT_TRUE(s.onWorker([&] { read = f.iso15693Read(0, 0, 16, &error); }));
  EXPECT_FALSE(read);
  EXPECT_EQ(error.code, -6);
  EXPECT_EQ(error.text, KXErrors::getErrorDescription(-6));
}

TEST(KXDevicesRFCards, StSriMemoryIsReadWrittenAndItsLockHolds) {
  CardSleeve s;
  Error error;
  ASSERT_TRUE(s.open(&error)) << error.text;
  auto card = RfCard::stSri(hex("D00233AABBCCDDEE"));
  ASSERT_EQ(s.present(card, "ST SRI"), 0);
  auto& f = *s.facade;

  int written = 0;
  std::optional<Bytes> back;
  ASSERT_TRUE(s.onWorker([&] {
    // Eight bytes from block 7 cover blocks 7 and 8, sent as one write command per block.
    ASSERT_TRUE(f.stSRIWrite(0, 7, hex("CAFEBABE01020304"), &written, &error)) << error.text;
    back = f.stSRIRead(0, 7, 8, &error);
  }));
  EXPECT_EQ(written, 8);
  ASSERT_TRUE(back);
  EXPECT_EQ(toHex(*back), "CAFEBABE01020304");

  // Block 7 locked through the lock register at block 255: later writes are refused.
  bool twin = true;
  ASSERT_TRUE(s.onWorker([&] {
    // Block 255 is the last address the range check lets through: 255 + 1 - 1 = 255. Eight bytes
    // from there would be refused, as the list at the end of this test shows.
    ASSERT_EQ(f.stSRIWrite(0, 255, hex("01FFFFFF"), &error), 4) << error.text;
    error = {};
    twin = f.stSRIWrite(0, 7, hex("00000000"), &written, &error);
    // No error is passed, so `error` still holds the refused write's code when it is checked
    // below.
    back = f.stSRIRead(0, 7, 4, nullptr);
  }));
  EXPECT_FALSE(twin);
  EXPECT_EQ(written, 0);
  EXPECT_LT(error.code, 0);
  ASSERT_TRUE(back);
  EXPECT_EQ(toHex(*back), "CAFEBABE");

  // A card taken away part-way through a write: what reached it, and the reader's time-out.
  s.module->removeAfter(card, 2);
  error = {};
  // Sixteen bytes are blocks 0 to 3. The card answers for blocks 0 and 1, the third write times
  // out and the loop stops there: 2 blocks of 4 bytes make 8.
  ASSERT_TRUE(s.onWorker([&] { written = f.stSRIWrite(0, 0, Bytes(16, 0x11), &error); }));
  EXPECT_EQ(written, 8);
  EXPECT_EQ(error.code, -6);
  EXPECT_EQ(card->blocks[1], Bytes(4, 0x11));
  EXPECT_NE(card->blocks[2], Bytes(4, 0x11));

  // The card has left the field by now, so no frames are compared. The length cases still need its
  // entry in the card table: without the block size from there they would fail with the invalid
  // parameter text instead.
  expectRefused(s, nullptr,
                {{"address 256", [&](Error* e) { return bool(f.stSRIRead(0, 256, 4, e)); }, kBlock},
                 {"past block 255", [&](Error* e) { return bool(f.stSRIRead(0, 255, 8, e)); }, kBlock},
                 {"length 6", [&](Error* e) { return bool(f.stSRIRead(0, 0, 6, e)); }, kLength},
                 {"no data", [&](Error* e) { return f.stSRIWrite(0, 0, std::nullopt, e) > 0; }, kData},
                 {"write of 3", [&](Error* e) { return f.stSRIWrite(0, 0, Bytes(3, 1), e) > 0; }, kLength}});
}

TEST(KXDevicesRFCards, FelicaBlocksAndRawCommandsThroughTheFacade) {
  CardSleeve s;
  Error error;
  ASSERT_TRUE(s.open(&error)) << error.text;
  auto card = RfCard::felica(hex("0102030405060708"));
  ASSERT_EQ(s.present(card, "FeliCa"), 0);
  auto& f = *s.facade;

  // Two FeliCa blocks of 16 bytes, written to blocks 2 and 3; bytes 16 to 31 must turn up in block
  // 3.
  Bytes data(32);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  int written = 0;
  std::optional<Bytes> back, poll, raw;
  bool readOnly = true;
  Error readOnlyError;
  ASSERT_TRUE(s.onWorker([&] {
    written = f.felicaWrite(0, 0x1009, 2, data, &error);
    back = f.felicaRead(0, 0x1009, 2, 32, &error);
    // `written` is reused here, so the 0 checked below belongs to this refused write. FeliCa
    // writes go out as one command, so a refusal leaves no partial count.
    readOnly = f.felicaWrite(0, 0x0B00, 0, Bytes(16, 1), &written, &readOnlyError);
    poll = f.felicaTransieve(0, hex("00FFFF0000"), &error);
    // The payload names one service, 10 09, and one block, 80 02, and carries no IDm. The answer
    // comes without one too: response code 07, two zero status bytes, then a block count of 1.
    raw = f.felicaSendCommand(0, 0x06, hex("011009018002"), &error);
  }));
  ASSERT_TRUE(back) << error.text;
  EXPECT_EQ(*back, data);
  EXPECT_EQ(card->services[0x1009][3], Bytes(data.begin() + 16, data.end()));
  // The read-only service refuses the write.
  EXPECT_FALSE(readOnly);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(readOnlyError.code, -20);
  EXPECT_EQ(card->services[0x0B00][0], Bytes(16, 0x5A));
  // Polling answers with its response code, the IDm and the PMm.
  ASSERT_TRUE(poll);
  EXPECT_EQ(toHex(Bytes(poll->begin(), poll->begin() + 9)), "010102030405060708");
  ASSERT_TRUE(raw);
  EXPECT_EQ(toHex(Bytes(raw->begin(), raw->begin() + 4)), "07000001");

  // Command 300 must be refused before it is narrowed to one byte, where it would become 300 - 256
  // = 44, a different command. The 32 bytes from block 255 are two blocks and would end at 256.
  expectRefused(s, card,
                {{"block 256", [&](Error* e) { return bool(f.felicaRead(0, 0x1009, 256, 16, e)); }, kBlock},
                 {"past block 255", [&](Error* e) { return bool(f.felicaRead(0, 0x1009, 255, 32, e)); }, kBlock},
                 {"length 20", [&](Error* e) { return bool(f.felicaRead(0, 0x1009, 0, 20, e)); }, kLength},
                 {"no data", [&](Error* e) { return f.felicaWrite(0, 0x1009, 0, std::nullopt, e) > 0; }, kData},
                 {"write of 8", [&](Error* e) { return f.felicaWrite(0, 0x1009, 0, Bytes(8, 1), e) > 0; }, kLength},
                 {"command 300", [&](Error* e) { return bool(f.felicaSendCommand(0, 300, {}, e)); },
                  "Invalid argument: command"}});
}

// The second argument of RfCard::felica turns the card into a smart tag, which is still detected
// as plain "FeliCa".
TEST(KXDevicesRFCards, FelicaSmartTagScreenLayoutsAndMemory) {
  CardSleeve s;
  Error error;
  ASSERT_TRUE(s.open(&error)) << error.text;
  auto tag = RfCard::felica(hex("2122232425262728"), true);
  tag->tag.battery = 2;
  ASSERT_EQ(s.present(tag, "FeliCa"), 0);
  auto& f = *s.facade;

  int battery = -1;
  Bytes memory(200);
  // The values wrap at 256. Address 0x0105 lies 5 bytes into the write at 0x0100, so the three
  // bytes read back are 15, 18 and 21.
  for (size_t i = 0; i < memory.size(); ++i) memory[i] = uint8_t(i * 3);
  int written = 0;
  std::optional<Bytes> back;
  ASSERT_TRUE(s.onWorker([&] {
    ASSERT_TRUE(f.felicaSmartTagGetBatteryStatus(0, &battery, &error)) << error.text;
    // Layout 12 is the highest one accepted; 13 is refused further down.
    ASSERT_TRUE(f.felicaSmartTagSaveLayout(0, 12, &error)) << error.text;
    ASSERT_TRUE(f.felicaSmartTagDisplayLayout(0, 7, &error)) << error.text;
    ASSERT_TRUE(f.felicaSmartTagWrite(0, 0x0100, memory, &written, &error)) << error.text;
    back = f.felicaSmartTagRead(0, 0x0105, 3, &error);
    ASSERT_TRUE(f.felicaSmartTagWaitCompletion(0, &error)) << error.text;
  }));
  EXPECT_EQ(battery, 2);
  EXPECT_EQ(tag->tag.layouts.count(12), 1u);
  EXPECT_EQ(tag->tag.displayedLayout, 7);
  EXPECT_EQ(written, 200);
  EXPECT_EQ(Bytes(tag->tag.memory.begin() + 0x100, tag->tag.memory.begin() + 0x100 + 200), memory);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, Bytes(memory.begin() + 5, memory.begin() + 8));

  // An image 16 dots wide and 20 high at y = 90: six rows reach the screen, each a black
  // byte and a white one, packed one bit per dot.
  KXImage image = KXImage::grey(16, 20, 255);
  // Only the left 8 of 16 columns turn black, so a set bit means a black dot and each row packs to
  // FF 00. From y = 90 the 96-row screen has room for min(20, 96 - 90) = 6 rows, 12 bytes in all.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 8; ++x) image.pixels[size_t(y * 16 + x)] = 0;
  // Emptied so that the search below finds the draw command of this image and not a block sent by
  // an earlier call.
  tag->tag.commandBlocks.clear();
  ASSERT_TRUE(s.onWorker([&] {
    ASSERT_TRUE(f.felicaSmartTagClearScreen(0, &error)) << error.text;
    ASSERT_TRUE(f.felicaSmartTagDrawImage(0, image, 8, 90, 1, 0, &error)) << error.text;
  }));
  ASSERT_GE(tag->tag.screen.size(), 12u);
  EXPECT_EQ(toHex(Bytes(tag->tag.screen.begin(), tag->tag.screen.begin() + 12)), "FF00FF00FF00FF00FF00FF00");
  const auto draw = std::find_if(tag->tag.commandBlocks.begin(), tag->tag.commandBlocks.end(),
                                 [](const Bytes& b) { return b[0] == 0xA0; });
  ASSERT_NE(draw, tag->tag.commandBlocks.end());
  EXPECT_EQ((*draw)[3], 16);  // one block: 6 rows of 2 bytes
  EXPECT_EQ(toHex(Bytes(draw->begin() + 8, draw->begin() + 14)), "025B00000201");

  // A default-constructed image is not valid, which is what the "no image" case needs.
  const KXImage none;
  // Each case has one bad argument, since the checks run in a fixed order and the first failure
  // supplies the text. The limits are inclusive, so x 201 and y 97 are the first values refused.
  // Layout 0 is refused for saving and showing but accepted for drawing, as used above. Reading 32
  // bytes at 0xFFF0 would end at 0x10010, past the 0x10000 bytes of memory.
  expectRefused(
      s, nullptr,
      {{"no status place", [&](Error* e) { return f.felicaSmartTagGetBatteryStatus(0, nullptr, e); },
        "Invalid argument: status"},
       {"save layout 0", [&](Error* e) { return f.felicaSmartTagSaveLayout(0, 0, e); }, "Invalid argument: layout"},
       {"show layout 13", [&](Error* e) { return f.felicaSmartTagDisplayLayout(0, 13, e); },
        "Invalid argument: layout"},
       {"no data", [&](Error* e) { return f.felicaSmartTagWrite(0, 0, std::nullopt, e) > 0; },
        "Invalid argument: data"},
       {"read of 0", [&](Error* e) { return bool(f.felicaSmartTagRead(0, 0, 0, e)); }, "Invalid argument: length"},
       {"memory end", [&](Error* e) { return bool(f.felicaSmartTagRead(0, 0xFFF0, 32, e)); },
        "Invalid argument: address"},
       {"no image", [&](Error* e) { return f.felicaSmartTagDrawImage(0, none, 0, 0, 0, 0, e); },
        "Invalid argument: image"},
       {"x 201", [&](Error* e) { return f.felicaSmartTagDrawImage(0, image, 201, 0, 0, 0, e); },
        "Invalid argument: topLeftX"},
       {"y 97", [&](Error* e) { return f.felicaSmartTagDrawImage(0, image, 0, 97, 0, 0, e); },
        "Invalid argument: topLeftY"},
       {"mode 4", [&](Error* e) { return f.felicaSmartTagDrawImage(0, image, 0, 0, 4, 0, e); },
        "Invalid argument: drawMode"},
       {"layout 13", [&](Error* e) { return f.felicaSmartTagDrawImage(0, image, 0, 0, 0, 13, e); },
        "Invalid argument: layout"}});
}

// open() and present() do not fit this reader: it is opened with other flags, and cards are
// inserted into the omniKey simulation instead of the module's field. The test therefore waits for
// the detection line itself.
TEST(KXDevicesRFCards, HidReaderFramesReachTheOmniKeyReader) {
  CardSleeve s(CardSleeve::Reader::OmniKey);
  Error error;
  ASSERT_TRUE(s.connect());
  bool opened = false;
  ASSERT_TRUE(s.onWorker([&] { opened = s.facade->rfInit(0x01, &error); }));
  ASSERT_TRUE(opened) << error.text;
  // Tells the fixture's destructor to close the reader, which open() would otherwise have
  // arranged.
  s.opened = true;
  s.omniKey->insert(0, RfCard::desfire(hex("04010203040506")));
  ASSERT_TRUE(s.bench.runUntil([&] { return s.log->log().count("card:0:Unknown") == 1; }));
  auto& f = *s.facade;

  std::optional<Bytes> answer;
  std::optional<std::string> pacs;
  bool configured = false;
  // Longer than 256 bytes, so a length cut to one byte anywhere on the way would show in the
  // comparison with what the reader received.
  Bytes config(600);
  for (size_t i = 0; i < config.size(); ++i) config[i] = uint8_t(i);
  ASSERT_TRUE(s.onWorker([&] {
    answer = f.hidExecuteAPDU(0, hex("00A4040002CAFE"), &error);
    configured = f.hidUpdateConfig(config, &error);
    pacs = f.hidReadPACSKeyboardWedge(0, &error);
  }));
  ASSERT_TRUE(answer) << error.text;
  EXPECT_EQ(toHex(*answer), "CAFE9000");
  EXPECT_TRUE(configured) << error.text;
  EXPECT_EQ(s.omniKey->readerCommand(), config);
  ASSERT_TRUE(pacs);
  EXPECT_EQ(*pacs, "OK5022");

  // Frames that would not fit the reader's buffers are refused before anything is sent.
  const size_t before = s.omniKey->received().size();
  // The header counts towards the limit: 5 + 1020 = 1025 exceeds 1024, and 5 + 16380 = 16385
  // exceeds 16384. The largest payloads accepted are thus 1019 and 16379 bytes.
  expectRefused(s, nullptr,
                {{"apdu of 1020", [&](Error* e) { return bool(f.hidExecuteAPDU(0, Bytes(1020, 0), e)); },
                  "Invalid argument: apdu"},
                 {"config of 16380", [&](Error* e) { return f.hidUpdateConfig(Bytes(16380, 0), e); },
                  "Invalid argument: config"},
                 {"card 9", [&](Error* e) { return bool(f.hidReadPACSKeyboardWedge(9, e)); }, "Invalid parameter"}});
  EXPECT_EQ(s.omniKey->received().size(), before);

  // The reader refusing the frame is the call's own failure.
  s.omniKey->setSilent(true);
  ASSERT_TRUE(s.onWorker([&] {
    answer = f.hidExecuteAPDU(0, hex("00A4040002CAFE"), &error);
    // Index -1 addresses the reader without a particular card, so no table lookup is made. The
    // null error leaves the APDU's code and text in place for the checks below.
    pacs = f.hidReadPACSKeyboardWedge(-1, nullptr);
  }));
  EXPECT_FALSE(answer);
  EXPECT_FALSE(pacs);
  EXPECT_EQ(error.code, -20);
  EXPECT_EQ(error.text, "APDU failed");
  // The reader has to answer again before the fixture's destructor closes it.
  s.omniKey->setSilent(false);
}

// These calls go through the sleeve and not the RF stack, so connect() is enough and rfInit is
// never called.
TEST(KXDevicesRFCards, UhfRegionsAndTheSamModuleGoToTheSleeve) {
  CardSleeve s;
  auto& f = *s.facade;
  Error error;
  // Nothing connected: the routing error.
  EXPECT_FALSE(f.uhfInit(3, &error));
  EXPECT_EQ(error.code, -20);
  EXPECT_FALSE(f.hidGetVersionInfo(&error));
  EXPECT_EQ(error.code, -20);

  ASSERT_TRUE(s.connect());
  struct Case {
    int region;
    uint8_t code;
  };
  // Index 7 is the last entry of the region table. Indexes outside it, 9 and -1, are not refused:
  // uhfInit sends them to the sleeve as code 0 and succeeds.
  for (const Case c : {Case{0, 0x11}, Case{3, 0x31}, Case{7, 0x61}, Case{9, 0x00}, Case{-1, 0x00}}) {
    SCOPED_TRACE(c.region);
    bool ok = false;
    ASSERT_TRUE(s.onWorker([&] { ok = f.uhfInit(c.region, &error); }));
    EXPECT_TRUE(ok) << error.text;
    const auto sent = s.bench.sleeve->withProtocol([](devices::SleeveProtocol& p) { return p.lastCommand(0, 68); });
    ASSERT_TRUE(sent);
    EXPECT_EQ(toHex(*sent), toHex(Bytes{0x07, c.code}));
  }
  std::optional<Bytes> version, serial;
  ASSERT_TRUE(s.onWorker([&] {
    EXPECT_TRUE(f.uhfStartAutoReadForTagType(1, 2, 3, 0x0102, &error)) << error.text;
    EXPECT_TRUE(f.uhfStopAutoRead(&error));
    EXPECT_TRUE(f.uhfClose(&error));
    version = f.hidGetVersionInfo(&error);
    serial = f.hidGetSerialNumber(&error);
  }));
  ASSERT_TRUE(version) << error.text;
  EXPECT_EQ(toHex(*version), "A5058203010422");
  ASSERT_TRUE(serial) << error.text;
  // The answer is passed on with its two leading bytes, so a caller after the bare serial number
  // has to skip them.
  EXPECT_EQ(toHex(*serial), "8A08" + toHex(s.sam->serial));
}

TEST(KXDevicesRFCards, IClassCredentialIsReadThroughTheSleevesSam) {
  CardSleeve s;
  Error error;
  ASSERT_TRUE(s.open(&error)) << error.text;
  auto card = RfCard::iClass(hex("A1B2C3D4E5F60712"));
  // A recognisable value that must come back unchanged as the last 8 bytes of the content element,
  // after the four bytes A10A8008.
  card->blocks[7] = hex("000000000612A5C3");
  ASSERT_EQ(s.present(card, "PicoPass 15693"), 0);
  std::optional<Bytes> content, config;
  ASSERT_TRUE(s.onWorker([&] {
    // The index is handed to the sleeve as it is, with no card-table lookup, so 4 is accepted
    // although the card was reported at index 0.
    content = s.facade->hidGetContentElement(4, std::nullopt, std::nullopt, &error);
    config = s.api->hidProcessConfigCard(&error);
  }));
  ASSERT_TRUE(content) << error.text;
  EXPECT_EQ(toHex(*content), "A10A8008000000000612A5C3");
  ASSERT_TRUE(config) << error.text;
  // An empty answer counts as success here; only a missing optional means failure.
  EXPECT_TRUE(config->empty());
}

}  // namespace rf_cards_test
}  // namespace
}  // namespace kestra::testing
