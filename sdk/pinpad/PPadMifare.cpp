// The pinpad's Mifare Classic reader (group 0x39). Every result is the pinpad's status when
// it is not 0, else the card status in reply byte 0 (0 = success).
#include "sdk/pinpad/PPad.h"
#include "sdk/pinpad/PPadImpl.h"

namespace kestra {

namespace {
constexpr size_t kKeySize = 6;
constexpr size_t kBlockSize = 16;

bool validKeyType(char type) { return type == 'A' || type == 'B'; }
// Anything other than 'A' gets the code for 'B', so callers check the type with validKeyType
// first.
uint8_t authCode(char type) { return type == 'A' ? 0x60 : 0x61; }
}  // namespace

// One command; on pinpad status 0 the card status (reply byte 0, 9 for an empty reply).
int PPad::mfCommand(const Bytes& data, Bytes* reply) {
  Bytes r;
  const int status = d_->command(ppad::kGroupMifare, data, &r);
  if (status != 0) return status;
  if (r.empty()) return ppad::kFailed;
  const int card = r[0];
  // The reply is handed over even when the card status is not 0, and left untouched when the
  // pinpad itself failed. mfRequestCards relies on this: an empty reply tells it that the status
  // is the pinpad's.
  if (reply) *reply = std::move(r);
  return card;
}

int PPad::mfInit() {
  const auto held = foundation::CallerHold::of(this);
  // The second command is sent only if this one succeeds, and its card status becomes the result.
  // mfClose sends the same command with 0x00.
  const int r = d_->command(ppad::kGroupMifare, {0x00, 0x01});
  if (r != 0) return r;
  return mfCommand({0x01}, nullptr);
}

int PPad::mfClose() {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(ppad::kGroupMifare, {0x00, 0x00}, nullptr, true);
}

int PPad::mfRequestCards(bool kind, uint8_t* rq1, uint8_t* rq2) {
  const auto held = foundation::CallerHold::of(this);
  int card = 0;
  // At most two tries; the second is made only when the card itself answered the first with an
  // error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Bytes r;
    card = mfCommand({0x02, uint8_t(kind ? 1 : 0)}, &r);
    if (card == 0) {
      if (r.size() < 3) return ppad::kFailed;
      if (rq1) *rq1 = r[1];
      if (rq2) *rq2 = r[2];
      return 0;
    }
    if (r.empty()) return card;  // the pinpad's own status, not the card's: no retry
  }
  return card;
}

int PPad::mfAnticollision(uint32_t* serial) {
  const auto held = foundation::CallerHold::of(this);
  Bytes r;
  const int card = mfCommand({0x03}, &r);
  if (card == 0 && serial) {
    // One status byte and four serial bytes are needed. The serial is read most significant byte
    // first: 01 02 03 04 gives 0x01020304.
    if (r.size() < 5) return ppad::kFailed;
    *serial = foundation::readBE32(r.data() + 1);
  }
  return card;
}

int PPad::mfSelectCard(uint32_t serial, uint8_t* sak) {
  const auto held = foundation::CallerHold::of(this);
  Bytes data = {0x04};
  foundation::appendBE32(data, serial);
  Bytes r;
  // Sent directly rather than through mfCommand, because the serial has to be stored after the
  // pinpad's status is known but before the card's status is looked at.
  const int status = d_->command(ppad::kGroupMifare, data, &r);
  if (status != 0) return status;
  // The selected card's serial is used by every authentication, whatever the card said.
  d_->mifareSerial = serial;
  if (r.empty()) return ppad::kFailed;
  if (r[0] == 0 && sak) {
    if (r.size() < 2) return ppad::kFailed;
    *sak = r[1];
  }
  return r[0];
}

// Uses the serial stored by the last mfSelectCard, so a card must be selected first. The request
// is 13 bytes: command, 6 key bytes, key type code, 4 serial bytes and block number. key must
// point to 6 readable bytes.
int PPad::mfAuthByKey(char type, int block, const uint8_t* key) {
  const auto held = foundation::CallerHold::of(this);
  if (!validKeyType(type) || !key) return ppad::kInvalidParameter;
  Bytes data = withArgs({0x05}, key, kKeySize);
  data.push_back(authCode(type));
  foundation::appendBE32(data, d_->mifareSerial);
  data.push_back(uint8_t(block));
  return mfCommand(data, nullptr);
}

int PPad::mfRead(int block, uint8_t* out) {
  const auto held = foundation::CallerHold::of(this);
  if (block < 0 || block > 255 || !out) return ppad::kInvalidParameter;
  Bytes r;
  const int card = mfCommand({0x06, uint8_t(block)}, &r);
  if (card == ppad::kFailed && r.empty()) return card;
  // A whole block is copied whatever the card status, so the contents of out count only when the
  // result is 0. out needs room for 16 bytes.
  if (!r.empty()) {
    // A reply without a whole block is malformed: nothing is copied.
    if (r.size() < 1 + kBlockSize) return ppad::kFailed;
    std::copy(r.begin() + 1, r.begin() + 1 + kBlockSize, out);
  }
  return card;
}

// Reads exactly 16 bytes from the caller's pointer; the block number must fit the single byte it
// is sent in.
int PPad::mfWrite(int block, const uint8_t* bytes) {
  const auto held = foundation::CallerHold::of(this);
  if (block < 0 || block > 255 || !bytes) return ppad::kInvalidParameter;
  return mfCommand(withArgs({0x07, uint8_t(block)}, bytes, kBlockSize), nullptr);
}

int PPad::mfValueOperation(int operation, int srcBlock, int dstBlock, uint32_t value) {
  const auto held = foundation::CallerHold::of(this);
  // Three operation codes are accepted, 0xC0 to 0xC2; anything else is refused before a command is
  // sent.
  if (operation < 0xC0 || operation > 0xC2) return ppad::kInvalidParameter;
  Bytes data = {0x08, uint8_t(operation), uint8_t(srcBlock)};
  // The value sits between the source and destination blocks, most significant byte first, which
  // makes the request 8 bytes long.
  foundation::appendBE32(data, value);
  data.push_back(uint8_t(dstBlock));
  return mfCommand(data, nullptr);
}

int PPad::mfGetReaderSerial(uint32_t* serial) {
  const auto held = foundation::CallerHold::of(this);
  if (!serial) return ppad::kInvalidParameter;
  Bytes r;
  const int card = mfCommand({0x0A}, &r);
  if (card == 0) {
    // The same reply layout as in mfAnticollision: status byte, then four serial bytes.
    if (r.size() < 5) return ppad::kFailed;
    *serial = foundation::readBE32(r.data() + 1);
  }
  return card;
}

int PPad::mfWriteValue(int block, uint32_t value) {
  const auto held = foundation::CallerHold::of(this);
  Bytes data = {0x0C, uint8_t(block)};
  foundation::appendBE32(data, value);
  return mfCommand(data, nullptr);
}

int PPad::mfLoadKey(int slot, const uint8_t* key) {
  const auto held = foundation::CallerHold::of(this);
  if (slot < 0 || slot > 31 || !key) return ppad::kInvalidParameter;
  Bytes data = withArgs({0x0D, uint8_t(slot)}, key, kKeySize);
  const int r = mfCommand(data, nullptr);
  // The request holds a copy of the key, so it is wiped whether or not the load succeeded.
  foundation::secureClear(data);
  return r;
}

// Sends a slot number in place of the key, so mfLoadKey must have filled that slot, and
// mfSelectCard must have stored the serial. Unlike in mfAuthByKey, the key type code comes before
// the serial.
int PPad::mfAuthByLoadedKey(char type, int block, int slot) {
  const auto held = foundation::CallerHold::of(this);
  if (!validKeyType(type) || slot < 0 || slot > 31) return ppad::kInvalidParameter;
  Bytes data = {0x0E, authCode(type)};
  foundation::appendBE32(data, d_->mifareSerial);
  data.push_back(uint8_t(slot));
  data.push_back(uint8_t(block));
  return mfCommand(data, nullptr);
}

}  // namespace kestra
