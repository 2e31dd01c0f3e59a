/*
 * Sends ISO 15693 commands addressed by UID, and the bare commands of ST SRI tags, to a card given
 * by its table index. A command takes the command lock, looks the card up, exchanges one frame
 * and, where data is expected, takes it from the shared answer buffer. The init and system
 * information calls record block size and block count in the card table, and iso15Write depends on
 * that block size, so they have to come first.
 */
#include "sdk/rf/Iso15.h"

#include <algorithm>
#include <cstring>

#include "sdk/foundation/KXErrors.h"
#include "sdk/rf/RFWrapper.h"

namespace kestra {

using foundation::Bytes;

namespace {

constexpr uint8_t kIso15Flags = 0x22;  // addressed, high data rate
constexpr uint8_t kIso15ErrorFlag = 0x01;

// Manufacturer code and chip bits of tags that need no system information.
constexpr uint8_t kShortcutManufacturer = 0x16;
constexpr uint8_t kShortcutChip = 0x20;

// One addressed ISO 15693 command; its answer (flags first) is in the answer buffer.
int iso15Command(const RFCardEntry& card, uint8_t command, const Bytes& params = {}) {
  Bytes frame{kIso15Flags, command};
  // The UID goes out in the byte order of the table; the clamp keeps a bad length inside the
  // array.
  frame.insert(frame.end(), card.UID, card.UID + std::clamp(card.uidLen, 0, int(sizeof card.UID)));
  frame.insert(frame.end(), params.begin(), params.end());
  const int r = rfCardTransceive(card.channel, frame.data(), int(frame.size()));
  if (r < 0) return r;
  const Bytes answer = rfCmdAnswer();
  // The tag's refusal is not a success, whatever else it holds.
  if (!answer.empty() && (answer[0] & kIso15ErrorFlag)) return kErrorCommandFailed;
  // An empty answer also ends here as success, so callers that need data check the answer's size
  // themselves.
  return 0;
}

int simpleCommand(int cardIndex, uint8_t command, const Bytes& params = {}) {
  RFCmdGuard guard;
  // Looked up after the lock is taken, so the entry is read once any earlier command has finished.
  const auto card = rfCard(cardIndex);
  if (!card) return kErrorInvalidParameter;
  return iso15Command(*card, command, params);
}

// These tags get neither flags nor UID in the frame, and the answer has no error flag to test;
// callers judge it by its length.
int stCommand(const RFCardEntry& card, const Bytes& frame) {
  return rfCardTransceive(card.channel, frame.data(), int(frame.size()));
}

}  // namespace

int iso15InitCard(int cardIndex) {
  const auto card = rfCard(cardIndex);
  if (!card) return 0;
  // The UID is stored lowest byte first, so for 8 bytes the manufacturer code is at index 6 and
  // the chip bits at index 5. The length test keeps both indexes valid, and the mask lets 0x20 to
  // 0x23 all match.
  if (card->uidLen >= 3 && card->UID[card->uidLen - 2] == kShortcutManufacturer &&
      (card->UID[card->uidLen - 3] & 0x7C) == kShortcutChip) {
    rfUpdateCard(cardIndex, [](RFCardEntry& e) {
      e.AFI = 0;
      e.DSFID = 0;
      // With a block size of 0, iso15Write refuses this tag until the table holds another value.
      e.blockSize = 0;
      e.nBlocks = 0;
    });
    return 1;
  }
  return iso15GetSystemInformation(cardIndex) == 0 ? 1 : 0;
}

int iso15GetSystemInformation(int cardIndex) {
  RFCmdGuard guard;
  const auto card = rfCard(cardIndex);
  if (!card) return kErrorInvalidParameter;
  const int r = iso15Command(*card, 0x2B);
  if (r < 0) return r;
  const Bytes a = rfCmdAnswer();
  if (a.size() < 2) return kErrorTimeout;
  const uint8_t info = a[1];
  // One flags byte, one information byte and the 8-byte UID come first, so the optional fields
  // start at offset 10. Each one present moves the position on, which makes the order of the tests
  // below matter.
  size_t at = 10;
  uint8_t dsfid = 0, afi = 0;
  // Defaults for a tag that does not report its memory size.
  int blockSize = 4, nBlocks = 0;
  // Every optional field must be in the answer.
  if (info & 0x01) {
    if (a.size() < at + 1) return kErrorTimeout;
    dsfid = a[at++];
  }
  if (info & 0x02) {
    if (a.size() < at + 1) return kErrorTimeout;
    afi = a[at++];
  }
  if (info & 0x04) {
    if (a.size() < at + 2) return kErrorTimeout;
    // Both values are sent less one: 1B 03 means 28 blocks of 4 bytes. Just the low five bits of
    // the second byte hold the size.
    nBlocks = a[at] + 1;
    blockSize = (a[at + 1] & 0x1F) + 1;
  }
  // The table is updated after the whole answer has been checked, so a short answer leaves the old
  // values in place.
  rfUpdateCard(cardIndex, [&](RFCardEntry& e) {
    e.DSFID = dsfid;
    e.AFI = afi;
    e.blockSize = blockSize;
    e.nBlocks = nBlocks;
  });
  return 0;
}

// On entry count is the number of blocks wanted, on return the number read. If the third of five
// fails, it is 2 and out holds those two blocks; data is appended, so earlier contents of out
// remain.
int iso15Read(int cardIndex, int startBlock, int* count, Bytes* out) {
  if (!count) return kErrorInvalidParameter;
  const int wanted = *count;
  *count = 0;
  if (wanted < 1) return kErrorCommandFailed;
  RFCmdGuard guard;
  const auto card = rfCard(cardIndex);
  if (!card) return kErrorInvalidParameter;
  for (int i = 0; i < wanted; ++i) {
    const int r = iso15Command(*card, 0x20, {uint8_t(startBlock + i)});
    if (r < 0) return r;
    const Bytes a = rfCmdAnswer();
    if (a.size() < 2) return kErrorTimeout;
    // Skips the flags byte; everything after it is block data.
    if (out) out->insert(out->end(), a.begin() + 1, a.end());
    *count = i + 1;
  }
  return 0;
}

int iso15Write(int cardIndex, int startBlock, int* count, const Bytes& data) {
  if (!count) return kErrorInvalidParameter;
  const int wanted = *count;
  *count = 0;
  RFCmdGuard guard;
  const auto card = rfCard(cardIndex);
  if (!card) return kErrorInvalidParameter;
  // The block size comes from the card table; a negative one becomes 0 and is refused below.
  const size_t blockSize = size_t(std::max(card->blockSize, 0));
  // The sign is tested before the conversion to size_t, where a negative count would turn huge.
  // Data beyond the wanted blocks is ignored.
  if (wanted < 0 || blockSize == 0 || data.size() < size_t(wanted) * blockSize) return kErrorInvalidParameter;
  int r = 0;
  for (int i = 0; i < wanted; ++i) {
    Bytes params{uint8_t(startBlock + i)};
    // With 4-byte blocks, round 2 sends data bytes 8 to 11.
    params.insert(params.end(), data.begin() + long(size_t(i) * blockSize),
                  data.begin() + long(size_t(i + 1) * blockSize));
    r = iso15Command(*card, 0x21, params);
    if (r < 0) return r;
    *count = i + 1;
  }
  return r;
}

// Locking cannot be undone on the tag; this also holds for the AFI and DSFID locks below.
int iso15LockBlock(int cardIndex, int block) { return simpleCommand(cardIndex, 0x22, {uint8_t(block)}); }
int iso15Select(int cardIndex) { return simpleCommand(cardIndex, 0x25); }
int iso15ResetToReady(int cardIndex) { return simpleCommand(cardIndex, 0x26); }
// Command 0x02 is Stay Quiet: the tag then ignores inventory requests but can still be addressed
// by its UID.
int iso15Halt(int cardIndex) { return simpleCommand(cardIndex, 0x02); }
int iso15LockAFI(int cardIndex) { return simpleCommand(cardIndex, 0x28); }
int iso15LockDSFID(int cardIndex) { return simpleCommand(cardIndex, 0x2A); }

int iso15WriteAFI(int cardIndex, uint8_t afi) {
  const int r = simpleCommand(cardIndex, 0x27, {afi});
  if (r < 0) return r;
  if (rfCmdAnswer().empty()) return kErrorTimeout;
  // Reached once the tag has answered without refusing, so the table does not take on a value that
  // the tag turned down.
  rfUpdateCard(cardIndex, [&](RFCardEntry& e) { e.AFI = afi; });
  return 0;
}

int iso15WriteDSFID(int cardIndex, uint8_t dsfid) {
  const int r = simpleCommand(cardIndex, 0x29, {dsfid});
  if (r < 0) return r;
  if (rfCmdAnswer().empty()) return kErrorTimeout;
  rfUpdateCard(cardIndex, [&](RFCardEntry& e) { e.DSFID = dsfid; });
  return 0;
}

int iso15GetBlocksSecurityStatus(int cardIndex, int first, int n, Bytes* out) {
  // The frame carries the count less one in a single byte: 1 is sent as 0 and 256 as 0xFF, which
  // sets both limits.
  if (n < 1 || n > 256) return kErrorInvalidParameter;
  const int r = simpleCommand(cardIndex, 0x2C, {uint8_t(first), uint8_t(n - 1)});
  if (r < 0) return r;
  const Bytes a = rfCmdAnswer();
  if (a.size() < 2) return kErrorTimeout;
  if (out) out->assign(a.begin() + 1, a.end());
  // Counts the status bytes the tag really sent, one per block, which may differ from n.
  return int(a.size() - 1);
}

// ---- ST SRI ------------------------------------------------------------------------------------

int stInitCard(int cardIndex) {
  // Needs no exchange: the block size is fixed at 4, and the result is 0 just when the table entry
  // could not be updated.
  return rfUpdateCard(cardIndex, [](RFCardEntry& e) {
           e.blockSize = 4;
           e.nBlocks = 0;
         })
             ? 1
             : 0;
}

int stSRIReadBlock(int cardIndex, int block, uint8_t out[4]) {
  RFCmdGuard guard;
  const auto card = rfCard(cardIndex);
  if (!card) return kErrorInvalidParameter;
  const int r = stCommand(*card, {0x08, uint8_t(block)});
  if (r < 0) return r;
  const Bytes a = rfCmdAnswer();
  // The length is the only check on the answer, so anything but exactly 4 bytes counts as no
  // answer.
  if (a.size() != 4) return kErrorTimeout;
  if (out) std::memcpy(out, a.data(), 4);
  return 0;
}

int stSRIWriteBlock(int cardIndex, int block, const uint8_t data[4]) {
  if (!data) return kErrorInvalidParameter;
  RFCmdGuard guard;
  const auto card = rfCard(cardIndex);
  if (!card) return kErrorInvalidParameter;
  // No answer bytes are examined; success means just that the exchange did not fail.
  return stCommand(*card, {0x09, uint8_t(block), data[0], data[1], data[2], data[3]});
}

int stSRIGetUID(int cardIndex, uint8_t out[8]) {
  RFCmdGuard guard;
  const auto card = rfCard(cardIndex);
  if (!card) return kErrorInvalidParameter;
  const int r = stCommand(*card, {0x0B});
  if (r < 0) return r;
  const Bytes a = rfCmdAnswer();
  if (a.size() != 8) return kErrorTimeout;
  // A null out is allowed and turns the call into a test that the tag answers.
  if (out) std::memcpy(out, a.data(), 8);
  return 0;
}

int stSRICompletion(int cardIndex) {
  RFCmdGuard guard;
  const auto card = rfCard(cardIndex);
  // After Completion the tag stays silent until it loses the field.
  return card ? stCommand(*card, {0x0F}) : kErrorInvalidParameter;
}

int stSRIReset(int cardIndex) {
  RFCmdGuard guard;
  const auto card = rfCard(cardIndex);
  // Sends the tag back to its inventory state, so it has to be selected again before further block
  // commands.
  return card ? stCommand(*card, {0x0C}) : kErrorInvalidParameter;
}

}  // namespace kestra
