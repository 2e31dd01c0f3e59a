/*
 * Runs the head's command library against a simulated head and checks both sides of each exchange:
 * the result the caller gets and the packets the head recorded. The fixture registers the
 * simulator as the transport, so a library call travels through the callback table into the head
 * and its reply comes back the same way. Tests that need odd lengths, exceptions or overlap
 * detection register transports of their own instead. The callback table and the remembered
 * firmware version are process-wide, so they are reset around each test.
 */
#include "sdk/foundation/Emsr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "sdk/foundation/EMSRDeviceInfo.h"
#include "sdk/foundation/KXErrors.h"
#include "testing/devices/base/LogCapture.h"
#include "testing/devices/emsr/SimulatedEmsrHead.h"

namespace kestra {
namespace {

using foundation::Bytes;
using sim::SimulatedEmsrHead;

// The address of `head` serves both as the owner passed to the library and as the object the
// simulator's transport works on.
class EmsrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before the registration: it empties the table, so `head` becomes the first
    // entry, the one that serves unregistered owners.
    emsrResetState();
    emsrSetCallbacks(&head, SimulatedEmsrHead::transport);
  }
  // Runs while `head` still exists; without it the table would keep a pointer to a destroyed head.
  void TearDown() override { emsrResetState(); }

  // Builds the expected request independently of the library. For example, command 0x51 with data
  // {0x02} gives 51 00 00 01 02: command, zero, big-endian length, data.
  Bytes packet(uint8_t command, const Bytes& data) {
    Bytes p = {command, 0};
    foundation::appendBE16(p, uint16_t(data.size()));
    foundation::append(p, data);
    return p;
  }
  // A 52-byte header followed by `dataBytes` bytes of a pattern that wraps at 256: i = 36 gives
  // 252, i = 37 gives 259, stored as 3.
  Bytes firmwareFile(int dataBytes) {
    Bytes f(52, 0);
    f[0] = 0xE0;  // the head's own header sub-command
    for (int i = 0; i < dataBytes; ++i) f.push_back(uint8_t(i * 7));
    return f;
  }

  SimulatedEmsrHead head;
};

TEST_F(EmsrTest, InfoReadsVersionsIdentityAndSerial) {
  head.setIdent("EMSR-KX2");
  head.setVersions(214, 305);
  EMSRInfo info;
  ASSERT_EQ(emsrGetInfo(&head, &info), 0);
  EXPECT_STREQ(info.ident, "EMSR-KX2");
  EXPECT_EQ(info.firmwareVersion, 214u);
  EXPECT_EQ(info.securityVersion, 305u);
  // One info call costs two requests, in this order; an extra or reordered packet fails the
  // comparison.
  EXPECT_EQ(head.requests(), (std::vector<Bytes>{packet(0x01, {0x01}), packet(0x02, {0x0C})}));

  // The record turns the hundreds-coded numbers into text with two decimals, so 305 has to keep
  // its zero: "3.05", not "3.5".
  EMSRDeviceInfo record(info, 0);
  EXPECT_EQ(record.firmwareVersionString, "2.14");
  EXPECT_EQ(record.securityVersionString, "3.05");
  EXPECT_EQ(record.serialNumberString, "1032547698BADCFE0123456789ABCDEF");
  EXPECT_EQ(record.ident, "EMSR-KX2");
}

// With 18 data bytes the reply ends at byte 17, so bytes 16 and 17 hold the only version there is,
// and both fields take it. The 999 must not show up anywhere.
TEST_F(EmsrTest, EighteenByteInfoReportsOneNumberForBothVersions) {
  head.setVersions(999, 212);
  head.setInfoDataLength(18);
  EMSRInfo info;
  ASSERT_EQ(emsrGetInfo(&head, &info), 0);
  EXPECT_EQ(info.firmwareVersion, 212u);
  EXPECT_EQ(info.securityVersion, 212u);
}

TEST_F(EmsrTest, VersionQueriesRememberFirmwareForMaskedData) {
  head.setTracksRead(3);
  head.setMaskedData("4111********1111");
  Bytes masked;
  // Nothing read yet: the library refuses without sending.
  EXPECT_EQ(emsrGetMaskedData(&head, &masked), -7);
  EXPECT_TRUE(head.requests().empty());

  // 213 is one below the 2.14 limit, so the query succeeds and masked data is still refused.
  head.setVersions(213, 300);
  int v = 0;
  ASSERT_EQ(emsrGetFirmwareVersion(&head, &v), 0);
  EXPECT_EQ(v, 213);
  EXPECT_EQ(emsrGetMaskedData(&head, &masked), -7);

  head.setVersions(214, 300);
  // The caller receives 300, but the same query also replaces the remembered 213 with 214, which
  // is what lets the next call through.
  ASSERT_EQ(emsrGetSecurityVersion(&head, &v), 0);
  EXPECT_EQ(v, 300);
  // The result is the text's length: 4 digits, 8 asterisks and 4 digits make 16.
  EXPECT_EQ(emsrGetMaskedData(&head, &masked), 16);
  EXPECT_EQ(std::string(masked.begin(), masked.end()), "4111********1111");

  // A failed security query is not an error: it reports 208.
  head.setSilent(true);
  // Cleared first, so that the 208 below can only come from the failed query and not from an
  // earlier value.
  v = 0;
  EXPECT_EQ(emsrGetSecurityVersion(&head, &v), 0);
  EXPECT_EQ(v, 208);
}

TEST_F(EmsrTest, ReplyFaultsMapToTheirCodes) {
  // `arrange` puts the fault into the head just before the command, and `code` is the result
  // expected from it. Status codes map by -(11000 + s), so -11021 stands for status 21 and -11006
  // for status 6.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int code;
  };
  const Case cases[] = {
      {"silence", [&] { head.setSilent(true); }, -11005},
      {"short reply", [&] { head.shortenNextReply(); }, -6},
      {"tampered status", [&] { head.failNextCommand(SimulatedEmsrHead::kTampered); }, -11021},
      {"no data status", [&] { head.failNextCommand(SimulatedEmsrHead::kNoData); }, -11006},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Silence lasts until it is switched off, so the first case would otherwise make the later
    // ones report -11005 too.
    head.setSilent(false);
    c.arrange();
    Bytes random;
    EXPECT_EQ(emsrGenerateRandom(&head, &random), c.code);
    // A failed command must leave the caller's output empty.
    EXPECT_TRUE(random.empty());
  }
  EXPECT_STREQ(KXErrors::getErrorDescription(-11021), "Encrypted magnetic head is tampered");
}

// A transport that answers with whatever length the test sets, and notes the capacity it was
// told.
int gFixedReplyLength = 0;
// Starts at -1, which is no possible capacity, so the check proves that the transport was really
// told one.
int gToldCapacity = -1;
int fixedLengthTransport(void*, const uint8_t*, int, uint8_t* reply, int capacity, int) {
  gToldCapacity = capacity;
  // Four zero bytes form a complete reply: status 0, data length 0. Only the returned length
  // varies, and no more than these four bytes are written even when it claims 513.
  std::memset(reply, 0, 4);
  return gFixedReplyLength;
}

TEST_F(EmsrTest, RepliesShorterThanAHeaderOrLongerThanTheBufferAreRefused) {
  emsrResetState();
  int owner = 0;
  emsrSetCallbacks(&owner, fixedLengthTransport);
  // A failed transport, an empty reply and one a byte short of the 4-byte header all count as no
  // reply.
  for (int n : {-1, 0, 3}) {
    gFixedReplyLength = n;
    EXPECT_EQ(emsrCheckCardRead(&owner), -11005) << n;
  }
  gFixedReplyLength = 4;
  EXPECT_EQ(emsrCheckCardRead(&owner), 0);
  // 513 bytes is one more than the shared buffer holds; the length must be refused before anything
  // relies on it.
  gFixedReplyLength = kEmsrPacketSize + 1;
  EXPECT_EQ(emsrCheckCardRead(&owner), -6);
  EXPECT_EQ(gToldCapacity, kEmsrPacketSize);
}

// A transport of the caller's (a lambda here) that throws a standard exception or an int:
// the command fails as one the head did not answer, the door names the transport and the
// exception's type, and the next command reaches the head.
TEST_F(EmsrTest, ATransportThatThrowsFailsThatCommandAndTheNextGoesOut) {
  // `type` is the demangled name the log line must contain; `thrower` raises an exception of that
  // type.
  struct Thrown {
    const char* type;
    std::function<void()> thrower;
  };
  const Thrown thrown[] = {{"std::runtime_error", [] { throw std::runtime_error("head"); }}, {"int", [] { throw 42; }}};
  for (const auto& t : thrown) {
    SCOPED_TRACE(t.type);
    // Drops the lambda of the previous round, whose references to that round's `throwing` and `t`
    // no longer hold.
    emsrResetState();
    bool throwing = true;
    emsrSetCallbacks(&head, [&](void* owner, const uint8_t* request, int length, uint8_t* reply, int capacity,
                                int timeoutMs) {
      // Throws before the simulator is reached, so the head never sees the command and stays
      // disabled.
      if (throwing) t.thrower();
      return SimulatedEmsrHead::transport(owner, request, length, reply, capacity, timeoutMs);
    });
    devices::LogCapture log;
    EXPECT_EQ(emsrEnable(&head, 1), -11005);
    EXPECT_FALSE(head.enabled());
    EXPECT_TRUE(log.has(std::string("Emsr: transport failed by an exception (") + t.type + ")"));
    // The lambda holds `throwing` by reference, so the same registration now answers; nothing is
    // registered again.
    throwing = false;
    EXPECT_EQ(emsrEnable(&head, 1), 0);
    EXPECT_TRUE(head.enabled());
    // Switches the head off again, since the next round begins by expecting it to be disabled.
    EXPECT_EQ(emsrEnable(&head, 0), 0);
  }
}

TEST_F(EmsrTest, ARemovedOwnerIsNoLongerServed) {
  SimulatedEmsrHead second;
  emsrSetCallbacks(&second, SimulatedEmsrHead::transport);
  emsrRemoveCallbacks(&head);
  // The first registration is now `second`'s: a stranger is served by it.
  int stranger = 0;
  EXPECT_EQ(emsrEnable(&stranger, 1), 0);
  EXPECT_TRUE(second.enabled());
  EXPECT_FALSE(head.enabled());
  // With the last registration gone there is no first transport to fall back on, so the stranger
  // gets the no-reply code.
  emsrRemoveCallbacks(&second);
  EXPECT_EQ(emsrEnable(&stranger, 1), -11005);
}

TEST_F(EmsrTest, UnregisteredOwnerUsesTheFirstTransportAndNoTransportMeansNoReply) {
  int stranger = 0;
  // The transport is called with the registered owner, not the stranger's pointer: `head` is the
  // one that ends up enabled.
  EXPECT_EQ(emsrEnable(&stranger, 1), 0);
  EXPECT_TRUE(head.enabled());

  SimulatedEmsrHead second;
  emsrSetCallbacks(&second, SimulatedEmsrHead::transport);
  EXPECT_EQ(emsrEnable(&second, 1), 0);
  EXPECT_TRUE(second.enabled());
  // `head` has seen the stranger's command alone; the one from `second` went to its own transport.
  EXPECT_EQ(head.requests().size(), 1u);

  emsrResetState();
  EXPECT_EQ(emsrEnable(&head, 1), -11005);
}

TEST_F(EmsrTest, SetEncryptionRetriesWithoutKeyWhenRefused) {
  const uint8_t params[] = {0xAA, 0xBB};
  // Key id -1 leaves the key byte out altogether, so the parameters follow the algorithm directly.
  ASSERT_EQ(emsrSetEncryption(&head, 3, -1, params, 2), 0);
  EXPECT_EQ(head.requests().back(), packet(0x51, {0x31, 3, 0xAA, 0xBB}));

  head.clearRequests();
  head.refuseKeyedEncryption(true);
  ASSERT_EQ(emsrSetEncryption(&head, 4, 9, params, 2), 0);
  // The second attempt drops the parameters along with the key id: {0x31, 4, 9, AA, BB} shrinks to
  // {0x31, 4}.
  EXPECT_EQ(head.requests(), (std::vector<Bytes>{packet(0x51, {0x31, 4, 9, 0xAA, 0xBB}),
                                                 packet(0x51, {0x31, 4})}));
  EXPECT_EQ(head.encryption(), (std::pair<int, int>{4, -1}));
}

TEST_F(EmsrTest, KeyInfoReadsEntriesAndDukptSerials) {
  const Bytes ksn = {0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, 0x00, 0x05};
  head.setKeys({{0, 7, {}}, {8, 1, {}}, {10, 1, {}}, {32, 3, ksn}});
  head.setTampered(true);
  EMSRKeyInfo raw;
  ASSERT_EQ(emsrGetKeyInfo(&head, &raw), 0);
  EXPECT_EQ(raw.count, 4u);
  EXPECT_EQ(raw.tampered, 1u);

  // Keys 8 and 10 are left out of the record.
  EMSRKeysInfo keys(raw);
  ASSERT_EQ(keys.keys.size(), 2u);
  EXPECT_TRUE(keys.tampered);
  EXPECT_EQ(keys.keys[0].keyName, "AES256 Authentication");
  EXPECT_EQ(keys.keys[1].keyName, "DUKPT 1");
  EXPECT_EQ(keys.keys[1].dukptKSN, ksn);
  EXPECT_FALSE(keys.keys[0].dukptKSN);
  EXPECT_EQ(keys.getKeyVersion(0), 7);
  // The head does hold key 8, at version 1, but the record left it out, and a key missing from the
  // record reads as version 0.
  EXPECT_EQ(keys.getKeyVersion(8), 0);

  bool tampered = false;
  ASSERT_EQ(emsrIsTampered(&head, &tampered), 0);
  EXPECT_TRUE(tampered);
  uint32_t version = 0;
  ASSERT_EQ(emsrGetKeyVersion(&head, 32, &version), 0);
  EXPECT_EQ(version, 3u);
}

TEST_F(EmsrTest, CommandsSendTheirExactPackets) {
  struct Case {
    const char* name;
    std::function<int()> call;
    Bytes expected;
  };
  const Bytes block48(48, 0x4B);
  // The expected data is the sub-command, the key id, the 48-byte block and the version with its
  // high byte first: 54 bytes in all.
  Bytes setKey = {0x21, 16};
  setKey.insert(setKey.end(), block48.begin(), block48.end());
  setKey.insert(setKey.end(), {0x01, 0x02, 0x03, 0x04});
  // In the masked-data flags 0x01 shows the expiry, 0x02 shows the service code and 0x04 hides
  // track 3, so expiry without track 3 gives 0x05. The DUKPT call returns a length on success,
  // which its lambda turns into 0 to suit the loop.
  const Case cases[] = {
      {"enable", [&] { return emsrEnable(&head, 1); }, packet(0x51, {0x01, 0x01})},
      {"check card", [&] { return emsrCheckCardRead(&head); }, packet(0x51, {0x02})},
      {"tamper mode", [&] { return emsrEnterTamperMode(&head); }, packet(0x51, {0x05})},
      {"masked config: expiry, no track 3",
       [&] { return emsrConfigMaskedData(&head, true, false, false, 6, 4); },
       packet(0x51, {0x34, 0x05, 6, 4})},
      {"masked config: service code, track 3",
       [&] { return emsrConfigMaskedData(&head, false, true, true, 4, 4); },
       packet(0x51, {0x34, 0x02, 4, 4})},
      {"set key old", [&] { return emsrSetKeyOld(&head, 16, block48, 0x01020304); },
       packet(0x51, setKey)},
      {"DUKPT serial", [&] { Bytes k; return emsrGetDUKPTSerial(&head, 32, &k) > 0 ? 0 : -1; },
       packet(0x51, {0x32, 32})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    head.clearRequests();
    EXPECT_EQ(c.call(), 0);
    // Must stop the test on a mismatch, because the next line indexes the first request.
    ASSERT_EQ(head.requests().size(), 1u);
    EXPECT_EQ(head.requests()[0], c.expected);
  }
}

TEST_F(EmsrTest, ArgumentSizesAreCheckedBeforeAnythingIsSent) {
  const Bytes key133(133, 1), key134(134, 1);
  EXPECT_EQ(emsrLoadECCPublicKey(&head, 0, key133.data(), 133), -9);
  // A null key is refused even though its length is right.
  EXPECT_EQ(emsrLoadECCPublicKey(&head, 0, nullptr, 134), -9);
  EXPECT_EQ(emsrSetKeyOld(&head, 1, Bytes(47, 0), 1), -9);
  EXPECT_EQ(emsrAuthenticate(&head, Bytes(15, 0), nullptr), -9);
  // One byte more than the 508 that fit in a packet after its header.
  const Bytes big(509, 0);
  EXPECT_EQ(emsrLoadKey(&head, big.data(), 509), -9);
  EXPECT_TRUE(head.requests().empty());

  ASSERT_EQ(emsrLoadECCPublicKey(&head, 0, key134.data(), 134), 0);
  EXPECT_EQ(head.loadedEccKey(), key134);
}

TEST_F(EmsrTest, FirmwareUpdateWritesEveryBlockThenFinishes) {
  const Bytes file = firmwareFile(600);  // blocks of 256, 256 and 88 bytes
  // Blocks count from 0, so this is the second one; the two refusals use up all but the last of
  // its three tries.
  head.failFirmwareBlock(1, 2);          // refused twice, accepted on the third try
  ASSERT_EQ(emsrUpdateFirmware(&head, file.data(), int(file.size())), 0);
  EXPECT_EQ(head.firmwareHeader(), Bytes(file.begin(), file.begin() + 52));
  const auto blocks = head.firmwareBlocks();
  ASSERT_EQ(blocks.size(), 3u);
  Bytes written;
  for (const auto& b : blocks) written.insert(written.end(), b.begin(), b.end());
  EXPECT_EQ(written, Bytes(file.begin() + 52, file.end()));
  EXPECT_EQ(blocks[2].size(), 88u);
  EXPECT_EQ(head.blockAttempts(1), 3);
  EXPECT_TRUE(head.firmwareFinished());
  EXPECT_TRUE(head.firmwareCommitted());
  EXPECT_EQ(head.requests().back(), packet(0x02, {0x06}));
}

TEST_F(EmsrTest, FirmwareUpdateStopsAtABlockRefusedThreeTimes) {
  const Bytes file = firmwareFile(600);
  head.failFirmwareBlock(1, 3, SimulatedEmsrHead::kInvalidDataLength);
  // The caller gets the head's own status, 20, as -(11000 + 20), not a general update error.
  EXPECT_EQ(emsrUpdateFirmware(&head, file.data(), int(file.size())), -11020);
  EXPECT_EQ(head.blockAttempts(1), 3);
  // Block 0 stays written: an update that stops does not undo the blocks already accepted.
  EXPECT_EQ(head.firmwareBlocks().size(), 1u);
  EXPECT_FALSE(head.firmwareFinished());
  EXPECT_FALSE(head.firmwareCommitted());
  // Index 4 is the first data byte after the packet header. It shows the refused block was the
  // last thing sent, with no finish command after it.
  EXPECT_EQ(head.requests().back()[4], 0xF1);
}

TEST_F(EmsrTest, FirmwareOfHeaderOnlySendsNoBlocksAndShortFilesAreRefused) {
  const Bytes file = firmwareFile(0);
  ASSERT_EQ(emsrUpdateFirmware(&head, file.data(), 52), 0);
  EXPECT_TRUE(head.firmwareBlocks().empty());
  EXPECT_EQ(head.requests().size(), 4u);  // header, start, finish, commit
  head.clearRequests();
  // One byte short of the header, so the file is refused before the header goes out.
  EXPECT_EQ(emsrUpdateFirmware(&head, file.data(), 51), -9);
  EXPECT_TRUE(head.requests().empty());
}

TEST_F(EmsrTest, FirmwareInformationTrimsTheNameAndReadsTheVersion) {
  Bytes file(64, 0);
  const char* name = "EMSRFW01      ";  // 8 characters, then spaces up to byte 15
  std::memcpy(file.data(), name, 14);
  file[14] = ' ';
  file[15] = ' ';
  file[16] = 14;
  file[17] = 2;
  char out[17];
  int version = 0;
  // The owner may be null here because the answer comes from the file alone.
  ASSERT_EQ(emsrGetFirmwareInformation(nullptr, file.data(), int(file.size()), out, &version), 0);
  EXPECT_STREQ(out, "EMSRFW01");
  // The file stores the low part first: byte 17 × 100 + byte 16 is 2 × 100 + 14 = 214, the reverse
  // of the identification reply.
  EXPECT_EQ(version, 214);

  std::memcpy(file.data(), "ABCDEFGHIJ      ", 16);
  ASSERT_EQ(emsrGetFirmwareInformation(nullptr, file.data(), int(file.size()), out, &version), 0);
  EXPECT_EQ(std::strlen(out), 10u);
  // 17 bytes hold the name and byte 16 but not byte 17, which the version needs.
  EXPECT_EQ(emsrGetFirmwareInformation(nullptr, file.data(), 17, out, &version), -9);
  EXPECT_TRUE(head.requests().empty());
}

// Counts overlapping transport calls: commands of several owners must never interleave.
std::atomic<int> gInside{0};
std::atomic<int> gOverlaps{0};
int slowTransport(void* owner, const uint8_t* req, int len, uint8_t* reply, int capacity, int timeout) {
  // fetch_add returns the count before this call, so anything but 0 means another transport call
  // was still running.
  if (gInside.fetch_add(1) != 0) ++gOverlaps;
  // Gives the other thread a chance to enter while this call is inside, so that missing
  // serialisation would be noticed.
  std::this_thread::yield();
  const int r = SimulatedEmsrHead::transport(owner, req, len, reply, capacity, timeout);
  --gInside;
  return r;
}

TEST_F(EmsrTest, CommandsOfSeveralOwnersRunOneAtATime) {
  emsrResetState();
  SimulatedEmsrHead a, b;
  emsrSetCallbacks(&a, slowTransport);
  emsrSetCallbacks(&b, slowTransport);
  auto work = [](SimulatedEmsrHead* h) {
    for (int i = 0; i < 300; ++i) {
      Bytes serial;
      EXPECT_EQ(emsrGetSerialNumber(h, &serial), 16);
    }
  };
  std::thread t1(work, &a), t2(work, &b);
  // Both threads must end before the counts are read and before `a` and `b`, which they use, go
  // out of scope.
  t1.join();
  t2.join();
  EXPECT_EQ(gOverlaps.load(), 0);
  // Each head got exactly its own thread's 300 commands, so none was lost or sent to the other
  // owner.
  EXPECT_EQ(a.requests().size(), 300u);
  EXPECT_EQ(b.requests().size(), 300u);
}

}  // namespace
}  // namespace kestra
