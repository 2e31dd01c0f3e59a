/*
 * Recognises ISO 14443 cards and talks to them: a helper sends a frame, and code that needs the
 * reply reads it from the answer buffer while still holding the command lock. iso14InitCard
 * classifies a card and stores the result in the card table, whose atsValid flag decides whether
 * iso14Transieve sends plain frames or ISO 14443-4 blocks. Mifare authentication, reads and writes
 * first make sure the card is selected, and a failed exchange there drops the selection so that
 * the next command selects afresh. The block counter and the selection are module-wide state
 * behind one mutex.
 */
#include "sdk/rf/Iso14.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/crypto/Cipher.h"
#include "platform/crypto/Digest.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/rf/RFWrapper.h"

namespace kestra {

using foundation::Bytes;

namespace {

// The mutex covers short reads and updates of these fields; a whole exchange is serialised by
// rfCmdLock instead.
struct Iso14State {
  std::mutex mutex;
  // Just the lowest bit goes into a block, so wrapping from 255 to 0 keeps the 0, 1, 0, 1 sequence
  // intact.
  uint8_t blockChain = 0;
  // Holds 1 after a successful select and 0 when the next command has to select again, so the
  // value runs opposite to the name; the function selectNeeded() inverts it.
  uint8_t selectNeeded = 0;
  Bytes uuidSelected;
};

Iso14State& st() {
  // Allocated once and never deleted, so the mutex stays valid for code that runs during static
  // destruction.
  static Iso14State* s = new Iso14State;
  return *s;
}

// One command at a time, for its whole exchange.
struct CmdGuard {
  // Guards nest: mfAuth holds one while mfSelect takes another on the same thread, so rfCmdLock
  // has to be reentrant.
  CmdGuard() { rfCmdLock(); }
  ~CmdGuard() { rfCmdUnlock(); }
};

void clearSelect() {
  std::lock_guard lock(st().mutex);
  st().selectNeeded = 0;
}

bool selectNeeded() {
  std::lock_guard lock(st().mutex);
  return st().selectNeeded == 0;
}

uint8_t nextBlockBit() {
  std::lock_guard lock(st().mutex);
  return st().blockChain & 1;
}

void advanceBlock() {
  std::lock_guard lock(st().mutex);
  ++st().blockChain;
}

// A result of zero or more says nothing about what the card answered; callers that care must read
// rfCmdAnswer before giving up the command lock.
int cardExchange(const RFCardEntry& card, const Bytes& frame) {
  return rfCardTransceive(card.channel, frame.data(), int(frame.size()));
}

// The ACK/NAK rule of Mifare writes and value operations.
int mfProcessResponse(const RFCardEntry& card, int result) {
  if (result < 0) {
    clearSelect();
    return result;
  }
  const Bytes answer = rfCmdAnswer();
  if (answer.empty()) return kErrorTimeout;
  // An acknowledge is a single byte. Another length is taken as data, such as the block returned
  // for a read, and mfRead16 checks that length itself.
  if (answer.size() != 1) return 0;
  if (answer[0] == 0x0A) return 0;
  // A card that sends a NAK leaves its active state, so the next command must select it again.
  clearSelect();
  const uint8_t nak = answer[0];
  const bool ultralight = card.type == kCardMifareUltralight || card.type == kCardMifareUltralightC;
  static const int kUltralight[] = {kErrorInvalidParameter, kErrorCRC,    kErrorEEPROM, kErrorGeneral,
                                    kErrorCommandFailed,    kErrorEEPROM, kErrorEEPROM, kErrorEEPROM};
  static const int kClassic[] = {kErrorInvalidParameter, kErrorCRC,   kErrorGeneral, kErrorGeneral,
                                 kErrorInvalidParameter, kErrorEEPROM};
  // The bounds tests keep the NAK inside its table. NAK 2, for example, gives kErrorEEPROM on an
  // Ultralight but kErrorGeneral on other cards; codes beyond the table give -1.
  if (ultralight) return nak < 8 ? kUltralight[nak] : -1;
  return nak < 6 ? kClassic[nak] : -1;
}

// The clamp turns a negative length into an empty UID and limits a long one to 12 bytes.
Bytes uid(const RFCardEntry& card) { return Bytes(card.UID, card.UID + std::clamp(card.uidLen, 0, 12)); }

// Selects the card again when a command failed since the last select.
int ensureSelected(int cardIndex) { return mfSelect(cardIndex, selectNeeded()); }

// Callers test just the sign: -1 means the ATQA is not one of the four values accepted here.
int typeAfterPlusTest(uint16_t atqa) {
  return (atqa == 0x0200 || atqa == 0x0400 || atqa == 0x4200 || atqa == 0x4400) ? kCardMifarePlus : -1;
}

// Moves the first byte to the end, so 01 02 03 becomes 02 03 01. mfUlcAuth uses it to build its
// own proof and to check the card's.
Bytes rotateLeft(const Bytes& b) {
  if (b.empty()) return b;
  Bytes r(b.begin() + 1, b.end());
  r.push_back(b.front());
  return r;
}

// Yields key bytes 7..0 followed by 15..8, the same order in which mfUlcSetKey lays the key out
// over its four pages.
Bytes reversedHalves(const uint8_t key[16]) {
  Bytes k(key, key + 16);
  std::reverse(k.begin(), k.begin() + 8);
  std::reverse(k.begin() + 8, k.end());
  return k;
}

}  // namespace

// Clears the remembered UID as well as the flag, so that even an unforced mfSelect sends a frame
// to a card with a non-empty UID.
void mfResetSelection() {
  std::lock_guard lock(st().mutex);
  st().selectNeeded = 0;
  st().uuidSelected.clear();
  st().blockChain = 0;
}

// Returns 1 when the card was handled, even if its type stays kCardUnknown, and 0 when the index
// is empty or a type B card fails ATTRIB.
int iso14InitCard(int cardIndex) {
  auto card = rfCard(cardIndex);
  if (!card) return 0;
  if (card->channel == kRFChannelIso14443B) {
    rfUpdateCard(cardIndex, [](RFCardEntry& e) { e.type = kCardEmvPaymentB; });
    if (iso14Attrib(cardIndex, 0, 8, 1, 0) < 0) return 0;
    // Type B has no RATS, and a successful ATTRIB opens the block layer. Setting atsValid here
    // makes iso14Transieve use I-blocks and keeps iso14GetATS from sending a RATS.
    rfUpdateCard(cardIndex, [](RFCardEntry& e) { e.atsValid = 1; });
    return 1;
  }
  if (card->channel != kRFChannelIso14443A) return 1;
  const uint16_t s = card->SAK;
  const uint16_t a = card->ATQA;
  int type = kCardUnknown;
  int size = 0;
  // Fallback on SAK bits alone: SAK 36 (0x24) masked with 0x3A leaves 0x20, hence a plain ISO
  // 14443-4 card, while SAK 0x18 would not pass.
  auto generic = [&] { type = (s & 0x3A) == 0x20 ? kCardIso14443A : kCardUnknown; };
  // Used where a SAK is shared with other families; the ATQA decides, and a miss falls through to
  // the generic test.
  auto plus = [&] {
    if (typeAfterPlusTest(a) >= 0) {
      type = kCardMifarePlus;
      size = 2048;
    } else {
      generic();
    }
  };
  bool desfire = false;
  switch (s) {
    case 0: type = a == 0x4400 ? kCardMifareUltralight : kCardUnknown; break;
    case 9:
      if ((a & 0x0F00) == 0x0400) { type = kCardMifareMini; size = 320; }
      break;
    case 8:
      // The mask looks at one ATQA nibble: 0x0400 and 0x4400 both count as Classic 1K, while
      // 0x0200 fails here and goes on to the Plus test, which accepts it.
      if ((a & 0x0F00) == 0x0400) { type = kCardMifareClassic1K; size = 1024; } else { plus(); }
      break;
    case 24:
      if ((a & 0x0F00) == 0x0200) { type = kCardMifareClassic4K; size = 4096; } else { plus(); }
      break;
    case 16:
    case 17: plus(); break;
    case 32:
    case 36:
      // OR-ing in 0x4000 ignores that bit, so 0x0403 and 0x4403 both match. This test must come
      // before the payment card tests for SAK 32.
      if ((a | 0x4000) == 0x4403) {
        type = kCardMifareDesfire;
        desfire = true;
      } else if (s == 32 && (a == 0x0400 || a == 0x0800 || a == 0x0803 || a == 0x4400 || a == 0x4800)) {
        type = kCardEmvPaymentA;
      } else if (s == 32) {
        plus();
      } else {
        generic();
      }
      break;
    case 40:
    case 56: type = kCardEmvPaymentA; break;
    case 96: type = (a == 0x0400 || a == 0x0803) ? kCardEmvPaymentA : kCardIso14443A; break;
    default: generic();
  }
  rfUpdateCard(cardIndex, [&](RFCardEntry& e) {
    e.type = type;
    e.size = size;
  });
  if (desfire) {
    Bytes ats;
    // The ATS has to be fetched before GetVersion: it sets atsValid, without which iso14Transieve
    // would send 0x60 as a plain frame.
    iso14GetATS(cardIndex, &ats);
    Bytes answer;
    const uint8_t getVersion = 0x60;
    uint8_t status = 0;
    if (iso14Transieve(cardIndex, &getVersion, 1, &answer, &status) >= 0 && answer.size() == 8 &&
        answer[0] == 0xAF) {
      // In block mode the answer still starts with the status byte, so bytes 4 and 5 are the major
      // and minor hardware version. Values 01 and 00 are stored as 0x0100.
      const int version = (answer[4] << 8) | answer[5];
      rfUpdateCard(cardIndex, [&](RFCardEntry& e) { e.dfHardwareVersion = version; });
    }
    // GetVersion replies in three parts. These two requests fetch the remaining ones, so the card
    // is not left in the middle of a command; their results are not needed.
    const uint8_t more = 0xAF;
    iso14Transieve(cardIndex, &more, 1, nullptr, nullptr);
    iso14Transieve(cardIndex, &more, 1, nullptr, nullptr);
  }
  return 1;
}

// Addresses the card by the first four bytes of its table UID; p1 to p4 follow unchanged as the
// ATTRIB parameters.
int iso14Attrib(int cardIndex, uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4) {
  auto card = rfCard(cardIndex);
  if (!card) return kErrorInvalidParameter;
  CmdGuard g;
  Bytes frame{0x00, 0x1D};
  for (int i = 0; i < 4; ++i) frame.push_back(card->UID[i]);
  frame.insert(frame.end(), {p1, p2, p3, p4});
  return cardExchange(*card, frame);
}

int iso14GetATS(int cardIndex, Bytes* out) {
  auto card = rfCard(cardIndex);
  if (!card) return kErrorInvalidParameter;
  CmdGuard g;
  // RATS is sent just once per activation; later calls return the stored copy.
  if (!card->atsValid) {
    const int r = cardExchange(*card, {0x00, 0xE0, 0x80});
    if (r < 0) {
      clearSelect();
      return r;
    }
    const Bytes ats = rfCmdAnswer();
    rfUpdateCard(cardIndex, [&](RFCardEntry& e) {
      // An ATS longer than the table's array is cut to fit, and atsLen records the stored length,
      // not the received one.
      e.atsLen = int(std::min(ats.size(), sizeof e.ATS));
      if (e.atsLen > 0) std::memcpy(e.ATS, ats.data(), size_t(e.atsLen));
      e.atsValid = 1;
    });
    std::lock_guard lock(st().mutex);
    // A freshly activated card expects block number 0 first, so the counter restarts together with
    // the RATS.
    st().blockChain = 0;
  }
  // The card may have left while it was asked.
  card = rfCard(cardIndex);
  if (!card) return kErrorInvalidParameter;
  if (out) out->assign(card->ATS, card->ATS + card->atsLen);
  return card->atsLen;
}

int iso14Halt(int cardIndex) {
  auto card = rfCard(cardIndex);
  if (!card) return kErrorInvalidParameter;
  CmdGuard g;
  // A card in the block layer is released with DESELECT (0xC2), any other with the halt command
  // 0x50. The frame is just transmitted, as a halted card gives no answer to wait for.
  const uint8_t b = card->atsValid ? 0xC2 : 0x50;
  return rfCardTransmit(card->channel, &b, 1);
}

// The two modes fill out differently. In plain mode the first byte goes to status and is left out
// of out; in block mode status is a copy and out keeps that byte as its first. Callers have to
// know which mode the card is in.
int iso14Transieve(int cardIndex, const uint8_t* data, int length, Bytes* out, uint8_t* status) {
  auto card = rfCard(cardIndex);
  if (!card || length < 0) return kErrorInvalidParameter;
  CmdGuard g;
  if (out) out->clear();
  if (!card->atsValid) {
    Bytes frame{0x00};
    frame.insert(frame.end(), data, data + length);
    const int r = cardExchange(*card, frame);
    if (r < 0) return r;
    const Bytes a = rfCmdAnswer();
    if (a.empty()) return kErrorTimeout;
    if (status) *status = a[0];
    // More than three bytes means there is data between the status byte and the two CRC bytes. An
    // 11-byte answer gives one status byte and 8 data bytes; a shorter one leaves out empty.
    if (out && a.size() > 3) out->assign(a.begin() + 1, a.end() - 2);
    return 0;
  }
  // ISO 14443-4 I-blocks, chained while more than one block's worth remains.
  int sent = 0;
  // A do loop, so that a length of 0 still sends one empty block.
  do {
    const int piece = std::min(kIsoMaxIBlock, length - sent);
    // With 300 bytes, the first block carries 253 with the chaining bit set (0x1A) and the second
    // carries 47 with 0x0A and the other block number.
    const bool chaining = length - sent > kIsoMaxIBlock;
    const uint8_t pcb = uint8_t((chaining ? 0x1A : 0x0A) | nextBlockBit());
    // The leading 0 marks a standard frame for the front; the 0 after the PCB is the card
    // identifier that bit 0x08 of the PCB announces.
    Bytes frame{0x00, pcb, 0x00};
    frame.insert(frame.end(), data + sent, data + sent + piece);
    const int r = cardExchange(*card, frame);
    advanceBlock();
    if (r < 0) return r;
    sent += piece;
  } while (sent < length);
  bool first = true;
  for (;;) {
    const Bytes a = rfCmdAnswer();
    if (a.size() < 4) return kErrorTimeout;
    // The card's PCB says whether a card identifier follows it. For 0A 00 90 00 plus two CRC
    // bytes, the header is 2, dataEnd is 4 and out receives 90 00.
    const size_t header = (a[0] & 0x08) ? 2 : 1;
    if (a.size() < header + 2) return kErrorTimeout;
    const size_t dataEnd = a.size() - 2;
    if (first && status && header < dataEnd) *status = a[header];
    if (out && header < dataEnd) out->insert(out->end(), a.begin() + long(header), a.begin() + long(dataEnd));
    first = false;
    // Bit 0x10 means the card has more to send; each further block is requested by an acknowledge
    // with the current block number, and its data is appended to out.
    if (!(a[0] & 0x10)) break;
    const Bytes ack{0x00, uint8_t(0xAA | nextBlockBit()), 0x00};
    const int r = cardExchange(*card, ack);
    advanceBlock();
    if (r < 0) return r;
  }
  return 0;
}

// Returns the number of data bytes without the status word, also when out is null. A failed
// transfer is reported as kErrorTimeout whatever its cause, and the status word is left for the
// caller to judge.
int iso14APDU(int cardIndex, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data, Bytes* out,
              int le, uint16_t* sw) {
  if (data.size() > 251) return kErrorInvalidParameter;
  Bytes apdu{cla, ins, p1, p2};
  if (!data.empty()) {
    apdu.push_back(uint8_t(data.size()));
    apdu.insert(apdu.end(), data.begin(), data.end());
  }
  // Le is sent just when the caller wants data back, so a null out drops the le argument.
  if (out) apdu.push_back(uint8_t(le));
  Bytes whole;
  if (iso14Transieve(cardIndex, apdu.data(), int(apdu.size()), &whole, nullptr) < 0) return kErrorTimeout;
  if (whole.size() < 2) return kErrorTimeout;
  if (sw) *sw = uint16_t((whole[whole.size() - 2] << 8) | whole[whole.size() - 1]);
  if (out) out->assign(whole.begin(), whole.end() - 2);
  return int(whole.size() - 2);
}

int iso14IsPresent(int cardIndex) {
  Bytes out;
  uint16_t sw = 0;
  // The answer's status word is not examined: even a refusal of this command shows that a card is
  // there.
  return iso14APDU(cardIndex, 0xFF, 0xFF, 0xFF, 0xFF, {}, nullptr, 0, &sw) >= 0 ? 1 : 0;
}

int mfHalt(int cardIndex) {
  auto card = rfCard(cardIndex);
  if (!card) return kErrorInvalidParameter;
  CmdGuard g;
  clearSelect();
  return cardExchange(*card, {0x50, 0x00});
}

// Without force, a card whose UID was the last one selected costs no exchange. ensureSelected
// forces the select whenever the flag was cleared by a failure or a halt.
int mfSelect(int cardIndex, bool force) {
  auto card = rfCard(cardIndex);
  if (!card) return kErrorInvalidParameter;
  CmdGuard g;
  // The mutex is released before the exchange, so it is not held while the card is being waited
  // for; the command lock keeps other commands out meanwhile.
  const Bytes id = uid(*card);
  {
    std::lock_guard lock(st().mutex);
    if (!force && st().uuidSelected == id) return 0;
  }
  Bytes frame{0x93};
  frame.insert(frame.end(), id.begin(), id.end());
  const int r = cardExchange(*card, frame);
  std::lock_guard lock(st().mutex);
  if (r < 0) {
    st().selectNeeded = 0;
    return r;
  }
  st().uuidSelected = id;
  st().selectNeeded = 1;
  return 0;
}

// Takes no card index: the key goes to the front over the type A channel, and mfAuthByLoadedKey
// later refers to it by keyIndex.
int mfLoadKey(int keyIndex, char keyType, const uint8_t key[6]) {
  CmdGuard g;
  Bytes frame{0x01, uint8_t(keyIndex), uint8_t(keyType)};
  frame.insert(frame.end(), key, key + 6);
  return rfCardTransceive(kRFChannelIso14443A, frame.data(), int(frame.size()));
}

int mfAuth(int cardIndex, char keyType, int block, const uint8_t key[6]) {
  auto card = rfCard(cardIndex);
  if (!card) return kErrorInvalidParameter;
  CmdGuard g;
  if (int r = ensureSelected(cardIndex); r < 0) return r;
  Bytes frame{uint8_t(keyType == 'A' ? 0x60 : 0x61), uint8_t(block)};
  const Bytes id = uid(*card);
  // Authentication takes four UID bytes: for a 7-byte UID the last four, from offset 3. A UID
  // shorter than four bytes is sent whole.
  const size_t from = id.size() >= 4 ? id.size() - 4 : 0;
  frame.insert(frame.end(), id.begin() + long(from), id.end());
  frame.insert(frame.end(), key, key + 6);
  const int r = cardExchange(*card, frame);
  if (r < 0) clearSelect();
  return r;
}

int mfAuthByLoadedKey(int cardIndex, char keyType, int block, int keyIndex) {
  auto card = rfCard(cardIndex);
  if (!card) return kErrorInvalidParameter;
  CmdGuard g;
  if (int r = ensureSelected(cardIndex); r < 0) return r;
  // Unlike mfAuth, this frame carries the whole UID and names the key by its slot, with 0 for key
  // type 'A' and 1 for anything else.
  Bytes frame{0x02, uint8_t(block), uint8_t(keyType == 'A' ? 0 : 1), uint8_t(keyIndex)};
  const Bytes id = uid(*card);
  frame.insert(frame.end(), id.begin(), id.end());
  const int r = cardExchange(*card, frame);
  if (r < 0) clearSelect();
  return r;
}

int mfRead16(int cardIndex, int block, uint8_t out[16]) {
  auto card = rfCard(cardIndex);
  if (!card) return kErrorInvalidParameter;
  CmdGuard g;
  if (int r = ensureSelected(cardIndex); r < 0) return r;
  const int r = mfProcessResponse(*card, cardExchange(*card, {0x30, uint8_t(block)}));
  if (r < 0) return r;
  const Bytes a = rfCmdAnswer();
  // mfProcessResponse lets through answers of other lengths, so the copy needs this check; bytes
  // after the first 16, such as the CRC, are ignored.
  if (a.size() < 16) return kErrorTimeout;
  std::memcpy(out, a.data(), 16);
  return 0;
}

namespace {
// Shared path of writes and value commands: command, address and payload go out as one frame, and
// the single-byte answer decides the result.
int mfWriteUnit(int cardIndex, uint8_t command, int address, const uint8_t* data, size_t n) {
  auto card = rfCard(cardIndex);
  if (!card) return kErrorInvalidParameter;
  CmdGuard g;
  if (int r = ensureSelected(cardIndex); r < 0) return r;
  Bytes frame{command, uint8_t(address)};
  frame.insert(frame.end(), data, data + n);
  return mfProcessResponse(*card, cardExchange(*card, frame));
}
}  // namespace

int mfWrite16(int cardIndex, int block, const uint8_t data[16]) { return mfWriteUnit(cardIndex, 0xA0, block, data, 16); }
int mfWrite4(int cardIndex, int page, const uint8_t data[4]) { return mfWriteUnit(cardIndex, 0xA2, page, data, 4); }

// The amount is sent lowest byte first, so 0x01020304 goes out as 04 03 02 01. The card keeps the
// sum in its internal register until mfTransfer writes it to a block.
int mfIncrement(int cardIndex, int block, uint32_t value) {
  const uint8_t v[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  return mfWriteUnit(cardIndex, 0xC1, block, v, 4);
}

int mfDecrement(int cardIndex, int block, uint32_t value) {
  const uint8_t v[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  return mfWriteUnit(cardIndex, 0xC0, block, v, 4);
}

int mfTransfer(int cardIndex, int block) { return mfWriteUnit(cardIndex, 0xB0, block, nullptr, 0); }

// Loads a block into the card's register for a later mfTransfer. The command format calls for a
// 4-byte operand, which has no effect on the value.
int mfRestore(int cardIndex, int block) {
  const uint8_t zero[4] = {0, 0, 0, 0};
  return mfWriteUnit(cardIndex, 0xC2, block, zero, 4);
}

int mfUlcSetKey(int cardIndex, const uint8_t key[16]) {
  // Pages 2C..2F take key bytes 7-4, 3-0, 15-12, 11-8.
  static const int kOrder[4][4] = {{7, 6, 5, 4}, {3, 2, 1, 0}, {15, 14, 13, 12}, {11, 10, 9, 8}};
  for (int p = 0; p < 4; ++p) {
    const uint8_t page[4] = {key[kOrder[p][0]], key[kOrder[p][1]], key[kOrder[p][2]], key[kOrder[p][3]]};
    // A failed page ends the loop, and the pages before it already hold their new bytes.
    if (int r = mfWrite4(cardIndex, 0x2C + p, page); r < 0) return r;
  }
  return 0;
}

// Mutual challenge and response with triple DES. It relies on the plain mode of iso14Transieve,
// where the status byte is kept apart from the 8-byte challenge; every failure drops the
// selection.
int mfUlcAuth(int cardIndex, const uint8_t key[16]) {
  const Bytes k = reversedHalves(key);
  auto failed = [](int code) {
    clearSelect();
    return code;
  };
  const uint8_t start[2] = {0x1A, 0x00};
  Bytes answer;
  uint8_t status = 0;
  if (int r = iso14Transieve(cardIndex, start, 2, &answer, &status); r < 0) return failed(r);
  if (status != 0xAF || answer.size() < 8) return failed(kErrorCommandFailed);
  const Bytes ekRndB(answer.begin(), answer.begin() + 8);
  auto rndB = crypto::desDecrypt(k, ekRndB, crypto::Mode::CBC, crypto::Padding::None);
  if (!rndB) return failed(kErrorCommandFailed);
  // A fresh RndA for every authentication, so an answer cannot be replayed.
  const Bytes rndA = crypto::randomBytes(8);
  Bytes plain = rndA;
  const Bytes rndB1 = rotateLeft(*rndB);
  plain.insert(plain.end(), rndB1.begin(), rndB1.end());
  // The chaining runs on across messages: the card's encrypted challenge is the IV here, and the
  // last 8 bytes of this ciphertext are the IV for the card's reply.
  auto cipher = crypto::desEncrypt(k, plain, crypto::Mode::CBC, crypto::Padding::None, ekRndB);
  if (!cipher || cipher->size() != 16) return failed(kErrorCommandFailed);
  Bytes second{0xAF};
  second.insert(second.end(), cipher->begin(), cipher->end());
  if (int r = iso14Transieve(cardIndex, second.data(), int(second.size()), &answer, &status); r < 0) return failed(r);
  if (answer.size() < 8) return failed(kErrorCommandFailed);
  const Bytes iv(cipher->end() - 8, cipher->end());
  auto rndA2 = crypto::desDecrypt(k, Bytes(answer.begin(), answer.begin() + 8), crypto::Mode::CBC,
                                  crypto::Padding::None, iv);
  // A card that holds the key returns our random number rotated by one byte; this comparison is
  // what proves it.
  if (!rndA2 || *rndA2 != rotateLeft(rndA)) return failed(kErrorCommandFailed);
  return 0;
}

}  // namespace kestra
