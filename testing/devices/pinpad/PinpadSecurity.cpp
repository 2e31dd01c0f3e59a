// The simulated pinpad's keys, DUKPT, certificate-authority and RSA keys, smart card,
// magnetic head and legacy EMV kernel.
#include <algorithm>

#include "platform/crypto/Cipher.h"
#include "platform/crypto/Digest.h"
#include "sdk/pinpad/PPadKeys.h"
#include "testing/devices/pinpad/Dukpt.h"
#include "testing/devices/pinpad/PinBlock.h"
#include "testing/devices/pinpad/PinpadAnswers.h"
#include "testing/devices/pinpad/PinpadModel.h"
#include "testing/devices/pinpad/TR31.h"

namespace devices {

namespace {

using namespace pinpad_answers;

constexpr uint8_t kInvalidParameter = 3;
constexpr uint8_t kKeyNotFound = 5;
constexpr uint8_t kLimitReached = 29;
constexpr uint8_t kNoCard = 1;

// Adds no padding, so callers bring data in whole 8-byte blocks, usually through `padded`. A
// cipher error comes back as empty bytes instead of a status.
Bytes tdes(bool encrypt, const Bytes& key, const Bytes& data, crypto::Mode mode, const Bytes& iv = {}) {
  auto r = encrypt ? crypto::desEncrypt(key, data, mode, crypto::Padding::None, iv)
                   : crypto::desDecrypt(key, data, mode, crypto::Padding::None, iv);
  return r.value_or(Bytes{});
}

// Fills with zeros up to a multiple of 8: 13 bytes become 16, while 16 bytes and empty data stay
// as they are. The length is not recorded, so a receiver cannot tell the fill from zeros that
// belong to the data.
Bytes padded(Bytes data) {
  while (data.size() % 8) data.push_back(0);
  return data;
}

// The check value of a key: its first three bytes of a block of zeros encrypted.
Bytes checkValue(const Bytes& key) {
  Bytes c = tdes(true, key, Bytes(8, 0), crypto::Mode::ECB);
  // Should the cipher have failed, the empty result grows to three zeros here, which keeps the
  // records built from it at their fixed length.
  c.resize(3);
  return c;
}

// A start at or past the end gives empty bytes, so callers can cut off a header without checking
// that anything follows it.
Bytes tail(const Bytes& d, size_t from) { return from < d.size() ? Bytes(d.begin() + long(from), d.end()) : Bytes{}; }

// The 8-byte record of a key: check value, type, usage, mode, version.
Bytes keyRecord(const PinpadModel::Key& k) {
  Bytes out = checkValue(k.value);
  out.push_back(k.type);
  // Usage takes exactly two bytes; a shorter one is filled with spaces, so the record stays 3 + 1
  // + 2 + 1 + 1 = 8 bytes.
  out.push_back(uint8_t(k.usage.size() > 0 ? k.usage[0] : ' '));
  out.push_back(uint8_t(k.usage.size() > 1 ? k.usage[1] : ' '));
  out.push_back(k.mode);
  out.push_back(k.version);
  return out;
}

}  // namespace

// 35 0A 02 [key type][format][key variant 16][key number][PAN]: the entered PIN's block.
std::optional<PinpadModel::Answer> PinpadModel::pinBlock(const Bytes& d) {
  // Two command bytes, key type, format, 16 variant bytes and the key number make 21; whatever
  // follows is the PAN. The PIN is wiped at the very end, so a request refused for its format or
  // key leaves it in place for another try.
  constexpr size_t kHead = 21;
  if (d.size() < kHead) return status(kInvalidLength);
  if (enteredPin.empty()) return status(kNoData);
  const int keyType = d[2];
  const auto format = pinblock::isoFormatOf(d[3]);
  if (!format) return status(kInvalidParameter);
  const Bytes variant(d.begin() + 4, d.begin() + 20);
  const int keyID = d[20];
  const std::string pan(d.begin() + long(kHead), d.end());
  // Works on a copy, so the stored key is not changed by the variant of one request.
  auto xoredKey = [&](Bytes key) {
    for (size_t i = 0; i < key.size() && i < variant.size(); ++i) key[i] ^= variant[i];
    return key;
  };
  Bytes key;
  switch (keyType) {
    case 2: {  // the PIN variant of the DUKPT key made for this request
      auto it = dukptKeys.find(keyID);
      if (it == dukptKeys.end() || it->second.current.empty()) return status(kKeyNotFound);
      // Two changes stack here: the PIN variant is derived from the transaction key first, then
      // the variant sent by the host is XORed over it.
      key = xoredKey(dukpt::pinKey(it->second.current));
      break;
    }
    case 3: {  // the session key, sent encrypted under the master key
      auto it = keys.find(keyID);
      if (it == keys.end()) return status(kKeyNotFound);
      // The variant field is ciphertext in this case: its 16 bytes are decrypted as two ECB blocks
      // and become the key itself, with no XOR.
      key = tdes(false, it->second.value, variant, crypto::Mode::ECB);
      break;
    }
    case 4: {
      auto it = keys.find(keyID);
      if (it == keys.end()) return status(kKeyNotFound);
      key = xoredKey(it->second.value);
      break;
    }
    default:
      return status(kInvalidParameter);
  }
  // The random bytes are there for the ISO formats that fill the block with random digits, such as
  // 1 and 3.
  auto clear = pinblock::clearBlock(*format, enteredPin, pan, crypto::randomBytes(16));
  if (!clear) return status(kInvalidParameter);
  Bytes block = tdes(true, key, *clear, crypto::Mode::ECB);
  std::fill(clear->begin(), clear->end(), 0);
  std::fill(key.begin(), key.end(), 0);
  // The typed PIN gives one block: it is wiped once given, so asking again finds none.
  std::fill(enteredPin.begin(), enteredPin.end(), '\0');
  enteredPin.clear();
  ++pinBlocks;
  return ok(block);
}

// Two lists, each closed by FF: nine bytes per ordinary key (number and record), then the DUKPT
// keys. Both run in ascending key number because they come from ordered maps.
Bytes PinpadModel::keyList() const {
  Bytes out;
  for (const auto& [id, k] : keys) {
    out.push_back(uint8_t(id));
    const Bytes record = keyRecord(k);
    out.insert(out.end(), record.begin(), record.end());
  }
  out.push_back(0xFF);
  for (const auto& [id, k] : dukptKeys) {
    out.push_back(uint8_t(id));
    out.push_back(0);  // DUKPT_3DES_112
    out.push_back(uint8_t(k.ksn.size()));
    out.insert(out.end(), k.ksn.begin(), k.ksn.end());
    // The serial number sits in a 12-byte field. A 10-byte one gets two zeros, making the entry 3
    // + 12 = 15 bytes, while the length byte before it still says 10.
    if (k.ksn.size() < 12) out.insert(out.end(), 2, 0);
  }
  out.push_back(0xFF);
  return out;
}

std::optional<PinpadModel::Answer> PinpadModel::crypto(uint8_t group, const Bytes& d) {
  // The other groups sent here do no cryptography: they are accepted with an empty reply, except
  // for one fixed four-byte answer.
  if (group != 0x31) return ok(group == 0x11 && !d.empty() && d[0] == 0x03 ? Bytes{1, 0, 0, 0} : Bytes{});
  if (d.empty()) return status(kInvalidLength);
  // The key a command names: 255 is the current DUKPT transaction key.
  auto keyOf = [&](int id) -> std::optional<Bytes> {
    // `onlineKey` starts at -1 and is set when a transaction key is generated, so before that
    // number 255 finds no key.
    if (id == 255) {
      auto it = dukptKeys.find(onlineKey);
      if (it == dukptKeys.end() || it->second.current.empty()) return std::nullopt;
      return it->second.current;
    }
    auto it = keys.find(id);
    if (it == keys.end()) return std::nullopt;
    return it->second.value;
  };
  switch (d[0]) {
    case 0x01:    // 3DES ECB: operation 0 encrypts, else decrypts
    case 0x02: {  // 3DES CBC
      const bool cbc = d[0] == 0x02;
      // The header is sub-command, operation and key number, 3 bytes, and CBC adds its 8-byte
      // vector to make 11. At least one data byte must follow.
      const size_t dataAt = cbc ? 11 : 3;
      if (d.size() <= dataAt) return status(kInvalidLength);
      const auto key = keyOf(d[2]);
      if (!key) return status(kKeyNotFound);
      const Bytes iv = cbc ? Bytes(d.begin() + 3, d.begin() + 11) : Bytes{};
      return ok(tdes(d[1] == 0, *key, padded(tail(d, dataAt)), cbc ? crypto::Mode::CBC : crypto::Mode::ECB, iv));
    }
    case 0x05:
      ++keySaves;
      return ok();
    case 0x07:    // CBC-MAC: the last block of CBC encryption
    case 0x0C: {  // extended MAC: vector and variant before the data
      // The extended header is 3 + 8 bytes of vector + 16 of variant = 27. Requiring a data byte
      // after it matters because the reply is cut from the last 8 bytes of the ciphertext.
      const size_t dataAt = d[0] == 0x07 ? 3 : 27;
      if (d.size() <= dataAt) return status(kInvalidLength);
      const auto key = keyOf(d[2]);
      if (!key) return status(kKeyNotFound);
      const Bytes iv = d[0] == 0x0C ? Bytes(d.begin() + 3, d.begin() + 11) : Bytes{};
      Bytes c = tdes(true, *key, padded(tail(d, dataAt)), crypto::Mode::CBC, iv);
      return ok(Bytes(c.end() - 8, c.end()));
    }
    // Copies the key in slot d[2] to slot d[1], replacing what was there; the source stays.
    case 0x08: {
      if (d.size() < 3) return status(kInvalidLength);
      auto it = keys.find(d[2]);
      if (it == keys.end()) return status(kKeyNotFound);
      keys[d[1]] = it->second;
      return ok();
    }
    // Deleting a number that holds no key also succeeds.
    case 0x09:
      if (d.size() < 2) return status(kInvalidLength);
      keys.erase(d[1]);
      return ok();
    case 0x0A: {
      if (d.size() < 2) return status(kInvalidLength);
      auto it = keys.find(d[1]);
      if (it == keys.end()) return ok(Bytes(8, 0));  // an empty slot: version 0
      return ok(keyRecord(it->second));
    }
    // The fresh record replaces any earlier one and has no transaction key yet. If `onlineKey`
    // already names this number, key 255 is refused until the next transaction key is generated.
    case 0x0B: {  // DUKPT initial key: key number, key type, initial key (16) and KSN (10)
      if (d.size() != 3 + 26) return status(kInvalidLength);
      DukptKey k;
      k.ipek.assign(d.begin() + 3, d.begin() + 19);
      k.ksn.assign(d.begin() + 19, d.end());
      dukptKeys[d[1]] = k;
      return ok();
    }
    case 0x0D: {  // key exchange: key, protecting key, usage, version, CBC flag, data
      if (d.size() < 7) return status(kInvalidLength);
      const auto kek = keyOf(d[2]);
      if (!kek) return status(kKeyNotFound);
      Key k;
      Bytes data = tail(d, 6);
      // A closing zero byte selects the TR-31 form; otherwise the data must be exactly one 16-byte
      // encrypted key.
      if (!data.empty() && data.back() == 0) {  // a TR-31 block as text
        const std::string block(data.begin(), data.end() - 1);
        auto unwrapped = tr31::unwrap(*kek, block);
        if (!unwrapped) return status(kInvalidParameter);
        const auto header = kestra::ppad::readTR31Header(block);
        k.value = std::move(unwrapped->key);
        // Usage and mode come from the block's own header, so the usage byte of the command has no
        // say here. The raw form below takes that byte and keeps the default mode.
        k.usage = std::string(header->usage);
        k.mode = uint8_t(header->modeOfUse);
      } else {
        if (data.size() != 16) return status(kInvalidLength);
        k.value = tdes(false, *kek, data, d[5] ? crypto::Mode::CBC : crypto::Mode::ECB);
        k.usage = std::string{char(d[3]), ' '};
      }
      k.version = d[4];
      // Must be computed before `k` is moved into the map, since the move takes the key bytes
      // away. The host can compare the reply with its own check value.
      const Bytes cv = checkValue(k.value);
      keys[d[1]] = std::move(k);
      return ok(cv);
    }
    case 0x11:
      if (!keyListCommand) return status(kInvalidCommand);
      return ok(keyList());
    default:
      return status(kInvalidCommand);
  }
}

std::optional<PinpadModel::Answer> PinpadModel::keysAndCertificates(const Bytes& d) {
  if (d.empty()) return status(kInvalidLength);
  switch (d[0]) {
    // Ten header bytes, then exponent and modulus. With lengths 3 and 128 the command is 141 bytes
    // long and the modulus starts at byte 13. The exponent is checked for length but not kept.
    case 0x00: {  // CA key: number, RID and index, exponent length, modulus length, exponent, modulus
      if (d.size() < 10 || d[1] >= caKeys.size()) return status(kInvalidParameter);
      const size_t e = d[8], m = d[9];
      if (d.size() != 10 + e + m) return status(kInvalidLength);
      caKeys[d[1]] = std::make_pair(Bytes(d.begin() + 2, d.begin() + 8), Bytes(d.begin() + 10 + long(e), d.end()));
      return ok();
    }
    case 0x01:
      ++caWrites;
      return ok();
    case 0x02: {
      // 29 slots of 8 bytes: RID and index in six, then the modulus length, low byte first. Slot 2
      // with a 144-byte modulus fills bytes 16 to 21 and puts 90 00 in bytes 22 and 23. Empty
      // slots stay zero.
      Bytes table(232, 0);
      for (size_t i = 0; i < caKeys.size(); ++i) {
        if (!caKeys[i]) continue;
        std::copy(caKeys[i]->first.begin(), caKeys[i]->first.end(), table.begin() + long(8 * i));
        table[8 * i + 6] = uint8_t(caKeys[i]->second.size());
        table[8 * i + 7] = uint8_t(caKeys[i]->second.size() >> 8);
      }
      return ok(table);
    }
    case 0x03:
    case 0x04:
      return ok(Bytes{0x5F, 0x24, 0x03, 0x27, 0x12, 0x31});
    case 0x05:
      if (d.size() < 3) return status(kInvalidLength);
      return ok(tail(d, 3));
    case 0x06: {  // the next transaction key
      if (d.size() < 2) return status(kInvalidLength);
      auto it = dukptKeys.find(d[1]);
      if (it == dukptKeys.end()) return status(kKeyNotFound);
      auto next = dukpt::nextKsn(it->second.ksn);
      if (!next) return status(kLimitReached);  // used up: no key, the serial number stays
      // The serial number moves on before the key is derived, so the number in the reply belongs
      // to the new key and the one loaded with the initial key is passed over. When the counter is
      // used up, the previous transaction key and `onlineKey` stay in force.
      it->second.ksn = std::move(*next);
      it->second.current = dukpt::transactionKey(it->second.ipek, it->second.ksn);
      onlineKey = d[1];
      return ok(it->second.ksn);
    }
    case 0x07: {  // MAC under the current transaction key's MAC variant
      auto it = dukptKeys.find(onlineKey);
      if (it == dukptKeys.end() || it->second.current.empty() || d.size() < 10) return status(kKeyNotFound);
      // A copy, because the flipped bytes 6 and 14 make the MAC variant while the transaction key
      // itself is still needed for other commands.
      Bytes mk = it->second.current;
      mk[6] ^= 0xFF;
      mk[14] ^= 0xFF;
      Bytes c = tdes(true, mk, padded(tail(d, 9)), crypto::Mode::CBC);
      return ok(Bytes(c.end() - 8, c.end()));
    }
    case 0x08: {
      auto it = dukptKeys.find(d.size() >= 2 ? d[1] : 0);
      // An unknown key number is not an error here: it answers ten zeros in place of a serial
      // number.
      if (it == dukptKeys.end()) return ok(Bytes(10, 0));
      return ok(it->second.ksn);
    }
    case 0x0A:
      return ok();
    default:
      return status(kInvalidCommand);
  }
}

// Keeps a small power state: power-on sets `cardPowered`, either power-off command clears it, and
// the APDU exchanges need it. The presence check works without power.
std::optional<PinpadModel::Answer> PinpadModel::smartCardCommand(const Bytes& d) {
  if (d.size() < 2) return status(kInvalidLength);
  switch (d[0]) {
    case 0x01:
      ++smartCardInits;
      return ok();
    case 0x02:
      if (!smartCard) return status(kNoCard);
      // Scripted failures are used up one per attempt: with 2 set, two power-ons answer "no data"
      // and the third gives the ATR.
      if (smartCard->powerOnFailures > 0) {
        --smartCard->powerOnFailures;
        return status(kNoData);
      }
      cardPowered = true;
      return ok(smartCard->atr);
    case 0x03:
    case 0x06:
      cardPowered = false;
      return ok();
    case 0x04:
      return smartCard ? ok() : status(kNoCard);
    case 0x05:
    case 0x07: {
      // Both are tested because a test may take the card away while `cardPowered` is still set.
      if (!smartCard || !cardPowered) return status(kNoCard);
      const Bytes apdu = tail(d, 2);
      // The whole APDU must match a scripted one byte for byte; otherwise the card answers 6D 00,
      // the ISO 7816 word for an unsupported instruction.
      auto it = smartCard->answers.find(apdu);
      Bytes response = it != smartCard->answers.end() ? it->second : Bytes{0x6D, 0x00};
      if (d[0] == 0x07) {  // under the data variant of the current DUKPT key
        auto k = dukptKeys.find(onlineKey);
        if (k == dukptKeys.end() || k->second.current.empty()) return status(kKeyNotFound);
        // The status word is encrypted along with the data, so even a bare 6D 00 leaves as a full
        // 8-byte block.
        response = tdes(true, dukpt::dataKey(k->second.current), padded(response), crypto::Mode::CBC);
      }
      return ok(response);
    }
    default:
      return status(kInvalidCommand);
  }
}

std::optional<PinpadModel::Answer> PinpadModel::magnetic(const Bytes& d) {
  // An empty command becomes -1 and lands in the default case, which accepts it just as it accepts
  // unknown sub-commands.
  const int sub = d.empty() ? -1 : d[0];
  switch (sub) {
    case 0x01:
      readerStarted = true;
      return ok();
    case 0x04:
      readerStarted = false;
      return ok();
    case 0x03: {
      if (nextCard.empty()) return status(kNoData);
      // A swipe is handed out once: it is cleared as it is read, and the next read answers "no
      // data" until a new card is set.
      Bytes c = nextCard;
      nextCard.clear();
      return ok(c);
    }
    case 0x08:
      // 5 header bytes, a 256-byte modulus and a 3-byte exponent make 264.
      if (d.size() != 264) return status(kInvalidLength);
      rsaModulus.assign(d.begin() + 5, d.begin() + 261);
      rsaExponent.assign(d.begin() + 261, d.end());
      return ok();
    case 0x09:
      // An entry that is set but empty succeeds with no data, which differs from having no entry.
      // Reading does not clear it.
      if (!manualEntry) return status(kNoData);
      return ok(*manualEntry);
    case 0x0B:
      if (maskedTrack2.empty()) return status(kNoData);
      return ok(Bytes(maskedTrack2.begin(), maskedTrack2.end()));
    case 0x0D:
      if (cardholderName.empty()) return status(kNoData);
      return ok(Bytes(cardholderName.begin(), cardholderName.end()));
    case 0x13:
      if (maskedTracks.empty()) return status(kNoData);
      return ok(maskedTracks);
    case 0x14:
      simulatedSwipes.push_back(tail(d, 1));
      return ok();
    case 0x15:
      return ok(Bytes(loyaltyNumber.begin(), loyaltyNumber.end()));
    case 0x0A: {
      // Sub-command, tracks mask, key number and a 4-byte unique ID make 7.
      if (d.size() != 7) return status(kInvalidLength);
      if (cardTracks.empty()) return status(kNoData);
      Bytes key;
      if (d[2] == 255) {
        auto k = dukptKeys.find(onlineKey);
        if (k == dukptKeys.end() || k->second.current.empty()) return status(kKeyNotFound);
        key = dukpt::dataKey(k->second.current);
      } else {
        auto k = keys.find(d[2]);
        if (k == keys.end()) return status(kKeyNotFound);
        key = k->second.value;
      }
      // The mask is echoed in clear before the ciphertext, but does not select anything: all of
      // `cardTracks` is encrypted. 100 track bytes become 104, so the reply has 105.
      Bytes out = {uint8_t(d[1] & 0x07)};
      const Bytes sealed = tdes(true, key, padded(cardTracks), crypto::Mode::CBC, Bytes(8, 0));
      out.insert(out.end(), sealed.begin(), sealed.end());
      return ok(out);
    }
    default:
      return ok();
  }
}

std::optional<PinpadModel::Answer> PinpadModel::emv(const Bytes& d) {
  if (d.empty()) return status(kInvalidLength);
  const int sub = d[0];
  // Before initialisation, only initialise and shut down get through. A refused command is left
  // out of `emvSteps`, while one that later fails a length check has already been recorded.
  if (sub != 0x01 && sub != 0x02 && !emvReady) return status(kInvalidCommand);
  emvSteps.push_back(sub);
  Bytes reply = {0x00, 0x00};  // the kernel's status word
  // Puts a result into the first two reply bytes, low byte first. Data from `append` follows them,
  // so the word can be set at any point.
  auto word = [&](uint16_t w) {
    reply[0] = uint8_t(w);
    reply[1] = uint8_t(w >> 8);
  };
  auto append = [&](const Bytes& b) { reply.insert(reply.end(), b.begin(), b.end()); };
  // Reads a tag low byte first, so 02 9F means 9F02; -1 when the command is too short to hold one.
  auto tagAt = [&](size_t i) { return d.size() >= i + 2 ? int(d[i] | d[i + 1] << 8) : -1; };
  switch (sub) {
    case 0x01:
      emvReady = true;
      break;
    case 0x02:
      emvReady = false;
      break;
    case 0x03:
      append(Bytes(16, 0x11));
      break;
    case 0x05:
      emvAppList = tail(d, 1);
      break;
    case 0x06:
      append(emvCommonList);
      break;
    case 0x14:
    case 0x15: {
      if (d.size() < 4) return status(kInvalidLength);
      // Byte and bit numbers count from 1: byte 1, bit 8 is mask 80 in `tvr[0]`. The remainder
      // keeps the index inside the array, so byte 6 of the TVR lands on byte 1 again.
      uint8_t& b = sub == 0x14 ? tvr[size_t(d[1] - 1) % 5] : tsi[size_t(d[1] - 1) % 2];
      const uint8_t mask = uint8_t(1 << (d[2] - 1));
      b = d[3] ? uint8_t(b | mask) : uint8_t(b & ~mask);
      break;
    }
    case 0x16:
    case 0x17: {
      if (d.size() < 3) return status(kInvalidLength);
      const uint8_t b = sub == 0x16 ? tvr[size_t(d[1] - 1) % 5] : tsi[size_t(d[1] - 1) % 2];
      // The bit travels in the status word as 0 or 1; no data is appended.
      word((b >> (d[2] - 1)) & 1);
      break;
    }
    case 0x18:
      if (d.size() < 10) return status(kInvalidLength);
      emvPublicKeys[{Bytes(d.begin() + 1, d.begin() + 6), d[6]}] = Bytes(d.begin() + 10, d.begin() + 10 + d[9]);
      break;
    case 0x19:
      // The condition does the deleting as well: `erase` returns 0 when no such key was stored,
      // and that becomes the error.
      if (d.size() < 7 || !emvPublicKeys.erase({Bytes(d.begin() + 1, d.begin() + 6), d[6]})) return status(kKeyNotFound);
      break;
    case 0x1A:
      emvData[tagAt(1)] = tail(d, 3);
      break;
    case 0x1B: {
      // The text form: one closing zero is dropped for storage, and 0x1D puts it back on reading.
      // "ABC" sent with its zero is stored as 3 bytes; 0x1C returns 3 and 0x1D returns 4.
      Bytes v = tail(d, 3);
      if (!v.empty() && v.back() == 0) v.pop_back();
      emvData[tagAt(1)] = v;
      break;
    }
    case 0x1C:
    case 0x1D: {
      auto it = emvData.find(tagAt(1));
      if (it == emvData.end()) return status(kNoData);
      append(it->second);
      if (sub == 0x1D) reply.push_back(0);
      break;
    }
    case 0x1E: {
      auto it = emvData.find(tagAt(1));
      // A missing element reports length 0 here, whereas reading it answers "no data".
      const uint16_t current = it == emvData.end() ? 0 : uint16_t(it->second.size());
      append({0x05, 0x00, 0x10, 0x00, uint8_t(current), uint8_t(current >> 8)});
      break;
    }
    case 0x81:
    case 0x82: {
      // The requested tags as TLV from the data store.
      const Bytes list = tail(d, sub == 0x81 ? 1 : 6);
      Bytes tlv;
      // Tags in this list come high byte first, the opposite of `tagAt`, and take two bytes each
      // in the list and in the reply. Tags with no stored value are left out without an error, and
      // an odd last byte is ignored.
      for (size_t i = 0; i + 1 < list.size(); i += 2) {
        const int tag = list[i] << 8 | list[i + 1];
        auto it = emvData.find(tag);
        if (it == emvData.end()) continue;
        tlv.push_back(uint8_t(tag >> 8));
        tlv.push_back(uint8_t(tag));
        tlv.push_back(uint8_t(it->second.size()));
        tlv.insert(tlv.end(), it->second.begin(), it->second.end());
      }
      // The encrypted form seals the TLV data alone; the status word in front of it stays
      // readable.
      if (sub == 0x82) {
        const auto key = d[1] == 255 && dukptKeys.count(onlineKey) ? dukpt::dataKey(dukptKeys[onlineKey].current)
                                                                  : (keys.count(d[1]) ? keys[d[1]].value : Bytes{});
        if (key.empty()) return status(kKeyNotFound);
        tlv = tdes(true, key, padded(tlv), crypto::Mode::CBC);
      }
      append(tlv);
      break;
    }
    default:
      // Other sub-commands succeed with a zero status word, and their trace is the entry in
      // `emvSteps`.
      break;
  }
  return ok(reply);
}

}  // namespace devices
