// The printer's events and its readers: barcode engine, magnetic reader, encrypted head,
// smart-card and Mifare modules.
#include <cstring>

#include "sdk/foundation/Emsr.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/printer/PrinterImpl.h"
#include "sdk/printer/PrinterModels.h"
#include "sdk/printer/PrinterReaders.h"

namespace kestra {

using foundation::Bytes;

// Handles one event record from the printer. The bits of byte 3 are tested independently, so one
// event can lead to several callbacks, in the order barcode, card, encrypted card, paper. A record
// shorter than kEventSize is dropped before that byte is read. The readers are called without an
// error pointer, so a failed read shows only as a callback that does not come.
void Printer::processData(const Bytes& event) {
  const auto held = foundation::CallerHold::of(this);
  if (event.size() < printer::kEventSize) return;
  const uint8_t flags = event[3];
  if (flags & printer::kEventBarcode) {
    int type = 0;
    // With a timeout of 0 the engine's own scan timeout is left alone and the answer is awaited
    // for one second.
    const auto code = scanBarcode(0, &type, nullptr);
    if (code && !code->empty()) {
      Bytes data;
      data.reserve(code->size() + 1);
      data.push_back(uint8_t(type));
      for (char c : *code) data.push_back(uint8_t(c));
      d_->delegates.fanOut(prnsel::kxdev_barcodeData,
                           [&](PrinterDelegate& d) { d.kxdev_barcodeData(data); });
    }
  }
  if (flags & printer::kEventCard) {
    // A timeout of 0 puts the deadline at the present moment, so there is one read of up to 10 s
    // and no repeat.
    auto tracks = msReadCard(0, nullptr);
    if (tracks) {
      d_->delegates.fanOut(prnsel::magneticCardData, [&](PrinterDelegate& d) {
        d.magneticCardData((*tracks)[0], (*tracks)[1], (*tracks)[2]);
      });
      for (auto& t : *tracks) foundation::secureClear(t);
    }
  }
  if (flags & printer::kEventEncryptedCard) {
    void* owner = printerEmsrOwner(d_->index);
    Bytes data;
    const int n = emsrGetEncryptedCardData(owner, d_->emsrTracks, &data);
    if (n >= 1 && !data.empty()) {
      // The first byte packs two values: the type in the upper five bits and the tracks in the
      // lower three. 0x1B, for example, is type 3 with tracks 3. The test above makes sure that
      // this byte exists.
      const int type = data[0] >> 3;
      const int tracks = data[0] & 7;
      std::array<std::optional<std::string>, 3> masked;
      // Type 3 carries its masked tracks in the data itself, straight after the packed byte. For
      // other types they are asked of the head in a second call; if that fails the masked tracks
      // stay empty and the delegates are still told of the card.
      if (type == 3) {
        masked = printer::parseMaskedBlock(data.data() + 1, data.size() - 1);
      } else {
        Bytes m;
        if (emsrGetMaskedData(owner, &m) >= 0) masked = printer::parseMaskedBlock(m.data(), m.size());
      }
      // The packed byte is left out, since its two halves travel as arguments of their own.
      const Bytes payload(data.begin() + 1, data.end());
      d_->delegates.fanOut(prnsel::kxdev_magneticCardEncryptedData, [&](PrinterDelegate& d) {
        d.kxdev_magneticCardEncryptedData(type, tracks, payload, masked[0], masked[1], masked[2], 0);
      });
      foundation::secureClear(data);
    }
  }
  if (flags & (printer::kEventPaperPresent | printer::kEventPaperChanged)) {
    // Either bit brings us here, but only the "present" bit decides the value: "changed" alone
    // reports that the paper is gone.
    const bool present = flags & printer::kEventPaperPresent;
    {
      // The lock covers just the assignment. It is released before the delegates run, so no
      // callback is entered with infoMutex held from here.
      std::lock_guard<std::mutex> lock(d_->infoMutex);
      d_->info.paperPresent = present;
    }
    d_->delegates.fanOut(prnsel::paperStatus, [&](PrinterDelegate& d) { d.paperStatus(present); });
  }
}

std::optional<std::string> Printer::scanBarcode(double timeoutSeconds, int* type, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!printer::hasBarcodeEngine(d_->printer)) {
    Impl::fail(error, kErrorUnsupported, "Barcode not supported");
    return std::nullopt;
  }
  // Bytes left over from earlier traffic are dropped before the command goes out, or they could be
  // taken for the barcode.
  clearReceive(printer::kChannelPrint);
  // The engine takes whole seconds, so the fraction is cut: 2.5 sets 2 on the engine, while the
  // read below waits 2.6 s. The setting is also remembered in scanTimeout and outlives this scan.
  if (timeoutSeconds > 0 && !barcodeSetScanTimeout(int(timeoutSeconds), error)) return std::nullopt;
  static const uint8_t scan[3] = {0x1B, 0x42, 0x20};
  if (!prnWrite(scan, printer::kChannelPrint, 3, 10, error)) return std::nullopt;
  Bytes answer(512);
  // The extra 0.1 s lets an answer arrive that the engine sends right at its limit. The stop byte
  // is 0 here, unlike the kNoStopByte of the binary module replies.
  const int n = prnRead(answer.data(), printer::kChannelPrint, int(answer.size()),
                        timeoutSeconds > 0 ? timeoutSeconds + 0.1 : 1.0, 0, error);
  if (n < 0) return std::nullopt;
  answer.resize(size_t(n));
  // An answer under three bytes is not parsed at all; it and an answer that does not parse both
  // end in the same timeout error.
  const auto code = n >= 3 ? printer::parseBarcodeAnswer(answer) : std::nullopt;
  if (!code) {
    Impl::fail(error, kErrorTimeout, "No barcode was read");
    return std::nullopt;
  }
  if (type) *type = code->type;
  return code->text;
}

bool Printer::barcodeSetScanTimeout(int seconds, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!printer::hasBarcodeEngine(d_->printer))
    return Impl::fail(error, kErrorUnsupported, "Barcode not supported");
  // The seconds travel in one byte with 32 added, so 223 is the largest value that fits: 223 + 32
  // = 255.
  if (seconds < 0 || seconds > 255 - 32)
    return Impl::fail(error, kErrorInvalidParameter, "Invalid scan timeout");
  const uint8_t q[3] = {0x1B, 0x42, uint8_t(seconds + 32)};
  // The value is remembered only when both the write and the flush succeed; after a failure
  // scanTimeout keeps the last setting that went out.
  if (!prnWrite(q, printer::kChannelPrint, 3, 10, error) || !flushCache(error)) return false;
  d_->scanTimeout = seconds;
  return true;
}

std::string Printer::barcodeType2Text(int type) const { return KXUNISDKGlobals::barcodeType2Text(type, 0); }

// Sends the read command once and then waits in slices of up to 10 s, so a long timeout is served
// by several reads of the same request.
std::optional<std::array<std::string, 3>> Printer::msReadCard(double timeoutSeconds, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  const auto& clock = foundation::Clock::current();
  const auto deadline = clock.now() + Impl::seconds(timeoutSeconds);
  clearReceive(printer::kChannelPrint);
  const uint8_t q[3] = {0x1B, 0x3F, uint8_t(d_->printer == 0 ? 3 : 7)};
  if (!prnWrite(q, printer::kChannelPrint, 3, 10, error)) return std::nullopt;
  Bytes answer(512);
  while (true) {
    const auto start = clock.now();
    const int n = prnRead(answer.data(), printer::kChannelPrint, int(answer.size()), 10, 0, error);
    if (n < 0) return std::nullopt;
    // Another slice is started only if the last one brought next to nothing, really waited (9 s or
    // more), and at least 2 s remain. A read that comes back early with nothing is therefore not
    // repeated, which keeps this from spinning. The total can pass the deadline: with 25 s, silent
    // reads end at about 10, 20 and 30 s.
    if (n < 2 && deadline - clock.now() >= std::chrono::seconds(2) &&
        clock.now() - start >= std::chrono::seconds(9))
      continue;
    if (n < 5) {
      Impl::fail(error, kErrorTimeout, "Timeout reading card");
      return std::nullopt;
    }
    answer.resize(size_t(n));
    auto tracks = printer::parseCardTracks(answer);
    // The raw answer holds the track data as well, so it is wiped once the tracks have been parsed
    // out of it.
    foundation::secureClear(answer);
    return tracks;
  }
}

std::optional<KXFinancialCardDictionary> Printer::msProcessFinancialCard(
    std::optional<std::string_view> track1, std::optional<std::string_view> track2) const {
  return KXUNISDKGlobals::msProcessFinancialCard(track1, track2);
}

// Nothing is sent here; the value is handed to the encrypted head when processData next meets an
// encrypted card event.
void Printer::emsrSetTracks(int tracks) { d_->emsrTracks = tracks; }

// One exchange with the encrypted head: write the packet, read the 4-byte header, then the body
// whose length the header gives. The result is the full reply length, header included, or an error
// code. The write and the two reads each get the whole timeoutMs, so the exchange may take about
// three times as long.
int Printer::emsrCommand(const uint8_t* packet, int length, uint8_t* reply, int replyRoom, int timeoutMs) {
  const auto held = foundation::CallerHold::of(this);
  if (length < 0 || !reply || replyRoom < int(printer::kHeaderSize)) return kErrorInvalidParameter;
  const double t = timeoutMs / 1000.0;
  Error e;
  // A failure that left no code in the error is reported as a timeout, so that the caller does not
  // take 0 for a result.
  if (!prnWrite(packet, printer::kChannelEncryptedHead, uint64_t(length), t, &e))
    return e.code ? e.code : kErrorTimeout;
  const int h = prnRead(reply, printer::kChannelEncryptedHead, 4, t, kNoStopByte, &e);
  if (h < 0) return e.code ? e.code : kErrorTimeout;
  if (h != 4) return kErrorTimeout;
  // Bytes 2 and 3 hold the body length, high byte first: 00 10 is 16 bytes, and the function then
  // returns 20.
  const int n = foundation::readBE16(reply + 2);
  // The reply must fit where the library keeps it; a longer one is an error, not an overrun.
  if (n > replyRoom - 4) {
    // A refused reply of up to 2048 bytes is read off the channel and dropped, so the next header
    // read does not start in the middle of it.
    Bytes drop(size_t(n > 2048 ? 2048 : n));
    prnRead(drop.data(), printer::kChannelEncryptedHead, int(drop.size()), t, kNoStopByte, nullptr);
    return kErrorTimeout;
  }
  if (n > 0 && prnRead(reply + 4, printer::kChannelEncryptedHead, n, t, kNoStopByte, nullptr) != n)
    return kErrorTimeout;
  return 4 + n;
}

// ---- Card modules ----------------------------------------------------------------------------

namespace {

// One module exchange: the reply's data (after the module header), or nothing with the
// error set.
std::optional<Bytes> moduleCommand(Printer& p, Printer::Impl& d, int channel, uint8_t command,
                                   const Bytes& data, Error* error) {
  Bytes frame;
  // The frame is built before anything is sent, so data that is too long fails without touching
  // the printer.
  if (!printer::moduleFrame(command, data.data(), data.size(), &frame)) {
    Printer::Impl::fail(error, kErrorInvalidParameter, "Module data too long");
    return std::nullopt;
  }
  // Noted before the flush, so that the two timeout paths below can put the cache mode back.
  const bool wasCached = d.cached;
  if (!p.flushCache(error)) return std::nullopt;
  if (!p.prnWrite(frame.data(), channel, frame.size(), 10, error)) return std::nullopt;
  uint8_t header[4];
  // The read gets no error pointer because the message set below is the one the caller should see.
  // The reply is binary, hence no stop byte.
  if (p.prnRead(header, channel, 4, 10, kNoStopByte, nullptr) != 4) {
    p.setCached(wasCached);
    Printer::Impl::fail(error, kErrorTimeout, "Timeout reading universal reader response");
    return std::nullopt;
  }
  const int n = foundation::readBE16(header + 2);
  // A length of 0 is a valid reply: the caller gets an empty buffer, not nullopt. Callers such as
  // scInit look only at whether there is a value.
  Bytes reply(static_cast<size_t>(n), 0);
  if (n > 0) {
    const int got = p.prnRead(reply.data(), channel, n, 10, kNoStopByte, error);
    if (got < 0) return std::nullopt;
    // A reply shorter than its header says is cut off, not a short answer: what came is
    // dropped and the exchange fails.
    if (got != n) {
      foundation::secureClear(reply);
      p.setCached(wasCached);
      Printer::Impl::fail(error, kErrorTimeout, "Timeout reading universal reader response");
      return std::nullopt;
    }
  }
  return reply;
}

// A Mifare reply: status at byte 2, results from byte 3.
std::optional<Bytes> mifare(Printer& p, Printer::Impl& d, uint8_t command, const Bytes& data, Error* error) {
  auto r = moduleCommand(p, d, printer::kChannelMifare, command, data, error);
  if (!r) return std::nullopt;
  // The methods below count on this check: with at least three bytes, begin() + 3 is a valid
  // position even when no results follow.
  if (r->size() < 3) {
    Printer::Impl::fail(error, kErrorUnsupported, "Mifare module failed to respomd");
    return std::nullopt;
  }
  if ((*r)[2] != 0) {
    // The module's status is folded into the error code by subtraction, so status 4 becomes
    // kErrorPrinterMifareBase - 4 and can be recovered from it.
    Printer::Impl::fail(error, kErrorPrinterMifareBase - (*r)[2], "Mifare command failed");
    return std::nullopt;
  }
  // The reply goes back whole, status included, so callers find their first result at index 3.
  return r;
}

// Serial of the card chosen last. mfSelectCard stores it and both authentication methods send it
// along, so a card has to be selected before either is called; until then it is 0.
uint32_t gMifareSerial = 0;
std::mutex gMifareMutex;

Bytes be32(uint32_t v) {
  Bytes b;
  foundation::appendBE32(b, v);
  return b;
}

}  // namespace

// The channel must be open before the module can be spoken to. Command 2 with data 1 starts the
// module, and scClose sends the same command with 0.
bool Printer::scInit(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!openChannel(printer::kChannelSmartCard, error)) return false;
  return moduleCommand(*this, *d_, printer::kChannelSmartCard, 2, {1}, error).has_value();
}

bool Printer::scClose(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // The command needs the channel, so it goes first. If it fails the channel stays open and the
  // close can be tried again.
  if (!moduleCommand(*this, *d_, printer::kChannelSmartCard, 2, {0}, error)) return false;
  closeChannel(printer::kChannelSmartCard);
  return true;
}

std::optional<Bytes> Printer::scReset(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  auto r = moduleCommand(*this, *d_, printer::kChannelSmartCard, 16, {}, error);
  if (!r || r->size() < 2) return std::nullopt;
  return r;
}

bool Printer::scIsCardPresent(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  auto r = moduleCommand(*this, *d_, printer::kChannelSmartCard, 3, {}, error);
  // False means either no card or a failed exchange; in the second case moduleCommand has set the
  // error.
  return r && !r->empty() && (*r)[0] == 1;
}

std::optional<Bytes> Printer::scAPDU(int cla, int ins, int p1, int p2, const Bytes& data, int maxReply,
                                     Error* error) {
  const auto held = foundation::CallerHold::of(this);
  Bytes apdu;
  // Assembles the command from its parts and leaves the sending to the overload below. Nothing is
  // sent if the parts do not fit.
  if (!printer::buildApdu(cla, ins, p1, p2, data, maxReply, &apdu)) {
    Impl::fail(error, kErrorInvalidParameter, "APDU data too long");
    return std::nullopt;
  }
  return scAPDU(apdu, error);
}

std::optional<Bytes> Printer::scAPDU(const Bytes& apdu, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // The card's answer is not examined here, so a value means that the module replied, not that the
  // card accepted the command. The caller has to look at the status bytes.
  return moduleCommand(*this, *d_, printer::kChannelSmartCard, 19, apdu, error);
}

namespace {
bool openMifare(Printer& p, Error* error) {
  // The channel's own error is not asked for; the caller gets one message that covers both likely
  // causes.
  if (!p.openChannel(printer::kChannelSmartCard, nullptr))
    return Printer::Impl::fail(error, kErrorUnsupported,
                               "Mifare module not supported or the printer is not in protocol mode");
  return true;
}
}  // namespace

bool Printer::mfInit(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!openMifare(*this, error)) return false;
  // Command 0 with data 1 starts the module, then the query that mfIdent also uses shows that it
  // answers. The second is not sent if the first fails.
  return mifare(*this, *d_, 0, {1}, error) && mifare(*this, *d_, 1, {}, error);
}

bool Printer::mfClose(Error* error) { return mifare(*this, *d_, 0, {0}, error).has_value(); }

std::optional<std::string> Printer::mfIdent(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!openMifare(*this, error)) return std::nullopt;
  auto r = mifare(*this, *d_, 1, {}, error);
  if (!r) return std::nullopt;
  return std::string(r->begin() + 3, r->end());
}

// First step towards a card; mfAnticollision, mfSelectCard and an authentication follow before
// blocks are read or written. Either output pointer may be null.
bool Printer::mfRequestCards(int type, uint8_t* rq1, uint8_t* rq2, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  auto r = mifare(*this, *d_, 2, {uint8_t(type)}, error);
  if (!r) return false;
  if (r->size() < 5) return Impl::fail(error, kErrorUnsupported, "Mifare module failed to respomd");
  if (rq1) *rq1 = (*r)[3];
  if (rq2) *rq2 = (*r)[4];
  return true;
}

bool Printer::mfAnticollision(uint32_t* serial, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  auto r = mifare(*this, *d_, 3, {}, error);
  if (!r) return false;
  // Three leading bytes plus a four-byte serial make 7. The serial is only handed to the caller,
  // who passes it to mfSelectCard.
  if (r->size() < 7) return Impl::fail(error, kErrorUnsupported, "Mifare module failed to respomd");
  if (serial) *serial = foundation::readBE32(r->data() + 3);
  return true;
}

bool Printer::mfSelectCard(uint32_t serial, uint8_t* sak, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  {
    // The serial is stored before the command runs, so it stays stored when the selection fails.
    // The inner block frees the mutex before the slow exchange with the module.
    std::lock_guard<std::mutex> lock(gMifareMutex);
    gMifareSerial = serial;
  }
  auto r = mifare(*this, *d_, 4, be32(serial), error);
  if (!r) return false;
  if (r->size() < 4) return Impl::fail(error, kErrorUnsupported, "Mifare module failed to respomd");
  if (sak) *sak = (*r)[3];
  return true;
}

namespace {
uint32_t mifareSerial() {
  std::lock_guard<std::mutex> lock(gMifareMutex);
  return gMifareSerial;
}
}  // namespace

// Authenticates with a key sent along in the command. The payload is 12 bytes: 6 of key, the key
// type (0x60 for A, 0x61 for B), 4 of serial with the high byte first, and the block. The
// arguments are checked before the key is copied.
bool Printer::mfAuthByKey(char type, int block, const std::optional<Bytes>& key, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!key || key->size() != 6) return Impl::fail(error, kErrorInvalidParameter, "Invalid key");
  if (type != 'A' && type != 'B') return Impl::fail(error, kErrorInvalidParameter, "Type can be A or B");
  if (block < 0 || block > 255) return Impl::fail(error, kErrorInvalidParameter, "Block number is invalid");
  Bytes data = *key;
  data.push_back(type == 'A' ? 0x60 : 0x61);
  const Bytes s = be32(mifareSerial());
  data.insert(data.end(), s.begin(), s.end());
  data.push_back(uint8_t(block));
  // The outcome is kept in a variable so that the local copy of the key is wiped on success and
  // failure alike. The caller's key is not changed.
  const bool ok = mifare(*this, *d_, 5, data, error).has_value();
  foundation::secureClear(data);
  return ok;
}

std::optional<Bytes> Printer::mfRead(int block, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (block < 0 || block > 255) {
    Impl::fail(error, kErrorInvalidParameter, "Block number is invalid");
    return std::nullopt;
  }
  auto r = mifare(*this, *d_, 6, {uint8_t(block)}, error);
  if (!r) return std::nullopt;
  // Only the block's content is returned, without the three leading bytes; it is empty if the
  // module sent nothing more.
  return Bytes(r->begin() + 3, r->end());
}

bool Printer::mfWrite(int block, const std::optional<Bytes>& data, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // Both faults share one message. The length of the data is not tested against a block size here;
  // the only upper limit applied on this side is that of moduleFrame.
  if (block < 0 || block > 255 || !data || data->empty())
    return Impl::fail(error, kErrorInvalidParameter, "Block number is invalid or data buffer is 0");
  Bytes payload{uint8_t(block)};
  payload.insert(payload.end(), data->begin(), data->end());
  return mifare(*this, *d_, 7, payload, error).has_value();
}

bool Printer::mfValueOperation(int operation, int sourceBlock, int destinationBlock, uint32_t value,
                               Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (operation < 0xC0 || operation > 0xC2)
    return Impl::fail(error, kErrorInvalidParameter, "Invalid operation");
  // Seven bytes: operation, source block, the value with its high byte first (5 is 00 00 00 05),
  // destination block.
  Bytes payload{uint8_t(operation), uint8_t(sourceBlock)};
  const Bytes v = be32(value);
  payload.insert(payload.end(), v.begin(), v.end());
  payload.push_back(uint8_t(destinationBlock));
  return mifare(*this, *d_, 8, payload, error).has_value();
}

bool Printer::mfGetReaderSerial(uint32_t* serial, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  auto r = mifare(*this, *d_, 10, {}, error);
  if (!r) return false;
  // Same layout as the anticollision reply, but the serial is the reader's and has no part in
  // authentication.
  if (r->size() < 7) return Impl::fail(error, kErrorUnsupported, "Mifare module failed to respomd");
  if (serial) *serial = foundation::readBE32(r->data() + 3);
  return true;
}

bool Printer::mfWriteValue(int block, uint32_t value, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  Bytes payload{uint8_t(block)};
  const Bytes v = be32(value);
  payload.insert(payload.end(), v.begin(), v.end());
  return mifare(*this, *d_, 12, payload, error).has_value();
}

// Puts a key into one of the reader's 32 slots, so that mfAuthByLoadedKey can name it by number
// instead of sending it each time. The payload is the slot and the 6 key bytes.
bool Printer::mfLoadKey(int keyID, const Bytes& key, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (keyID < 0 || keyID > 31)
    return Impl::fail(error, kErrorInvalidParameter, "keyID must be between 0 and 31");
  if (key.size() != 6) return Impl::fail(error, kErrorInvalidParameter, "Invalid key");
  Bytes payload{uint8_t(keyID)};
  payload.insert(payload.end(), key.begin(), key.end());
  const bool ok = mifare(*this, *d_, 13, payload, error).has_value();
  foundation::secureClear(payload);
  return ok;
}

bool Printer::mfAuthByLoadedKey(char type, int block, int keyID, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (type != 'A' && type != 'B') return Impl::fail(error, kErrorInvalidParameter, "Type can be A or B");
  if (keyID < 0 || keyID > 31)
    return Impl::fail(error, kErrorInvalidParameter, "keyID must be between 0 and 31");
  // The order differs from mfAuthByKey: here the key type comes first, then the serial, the slot
  // and the block, 7 bytes in all. No key is among them, so there is nothing to wipe afterwards.
  Bytes payload{uint8_t(type == 'A' ? 0x60 : 0x61)};
  const Bytes s = be32(mifareSerial());
  payload.insert(payload.end(), s.begin(), s.end());
  payload.push_back(uint8_t(keyID));
  payload.push_back(uint8_t(block));
  return mifare(*this, *d_, 14, payload, error).has_value();
}

}  // namespace kestra
