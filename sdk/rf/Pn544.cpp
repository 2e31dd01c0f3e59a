/*
 * Drives a PN544 contactless controller over its framed link. Bytes from the reader enter
 * pn544DataAvailable, which cuts them into checked frames; takeFrame then acknowledges data
 * frames, collects answers and announces discovered cards. Commands go out through
 * sendCommandTimeout, which splits them into fragments and sleeps until takeFrame, on another
 * thread, signals the answer or acknowledgement. Both sides share one Pn544State under its mutex.
 * pn544Init must run first: it resets the link and creates the pipes that card set-up, polling and
 * the transceive functions look up by channel.
 */
#include "sdk/rf/Pn544.h"

#include <algorithm>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/foundation/Clock.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXUNISDKGlobals.h"
#include "sdk/rf/Felica.h"
#include "sdk/rf/Iso14.h"
#include "sdk/rf/Iso15.h"
#include "sdk/rf/RFWrapper.h"

namespace kestra {

using foundation::Bytes;

namespace {

// Host controller interface messages (type in bits 7-6, instruction in bits 5-0).
constexpr uint8_t kSetParameter = 0x01;
constexpr uint8_t kGetParameter = 0x02;
constexpr uint8_t kOpenPipe = 0x03;
constexpr uint8_t kCreatePipe = 0x10;
constexpr uint8_t kClearAllPipes = 0x14;
constexpr uint8_t kReadRegister = 0x3E;
constexpr uint8_t kWriteRegister = 0x3F;
// The outgoing events already contain their type bits: 0x50 is type 1 with instruction 0x10.
// kTargetDiscovered below is the bare instruction, compared after the type has been masked off.
constexpr uint8_t kEvtReaderRequested = 0x50;
constexpr uint8_t kEvtResumePolling = 0x75;
constexpr uint8_t kTargetDiscovered = 0x10;
constexpr uint8_t kTypeEvent = 0x01;

constexpr int kAdminPipe = 1;
constexpr uint8_t kHostGate = 0x20;
constexpr uint8_t kMaxRawFrame = 29;
constexpr uint8_t kFrameRset = 0xF9;
constexpr uint8_t kMinFrameLength = 3;  // header and check
// The length byte does not count itself, so a frame of this length fills the read buffer exactly.
constexpr uint8_t kMaxFrameLength = kPn544ReadBufSize - 1;

// Everything here is guarded by mutex. changed is signalled when dataReady or packetReady becomes
// true, and the waiting command checks the flag again under the lock.
struct Pn544State {
  std::mutex mutex;
  std::condition_variable changed;
  Bytes readBuf;
  // The message being put together, without pipe bytes. Its first byte is the response code.
  Bytes dataBuf;
  bool assembling = false;  // a fragmented message is being received
  bool dataReady = false;
  bool packetReady = false;
  int packetResponse = 0;
  // Sequence number of the next data frame, 0 to 7; it has to restart at 0 together with the link.
  uint8_t frameCounterI = 0;
  int supported = 0;
  // -1 means not set: pn544Init then leaves the reader's own value alone.
  int felicaRequestCode = -1;
  int felicaSystemCode = -1;
  Pn544Pipes pipes;
};

Pn544State& pn544State() {
  // Allocated once and not deleted, so its mutex stays usable for reader threads that still run
  // while the program's statics are destroyed.
  static Pn544State* s = new Pn544State;
  return *s;
}

// Turns a response byte into an error code. The top bits mark the message type and are dropped, so
// 0x80 is index 0 (success) and 0x83 is index 3. Codes from 12 on become kErrorGeneral.
int mapResponse(uint8_t code) {
  static const int kCodes[] = {kErrorOK,
                               kErrorOpen,
                               kErrorInvalidParameter,
                               kErrorCommandFailed,
                               kErrorNoMoreItems,
                               kErrorNoResource,
                               kErrorOpen,
                               kErrorInvalidCommand,
                               kErrorGeneral,
                               kErrorTimeout,
                               kErrorPermissionDenied,
                               kErrorPermissionDenied};
  code &= 0x7F;
  return code < sizeof kCodes / sizeof kCodes[0] ? kCodes[code] : kErrorGeneral;
}

int writeFrame(uint8_t header, const Bytes& payload) {
  const Bytes frame = pn544Frame(header, payload);
  return pn544Write(frame.data(), int(frame.size()));
}

int pipeForChannel(int channel) {
  const Pn544Pipes p = pn544GetPipes();
  switch (channel) {
    case kRFChannelIso14443A: return p.A;
    case kRFChannelIso14443B: return p.B;
    case kRFChannelIso15693: return p.ISO15;
    case kRFChannelFelica: return p.F;
    default: return 0;
  }
}

int channelForPipe(int pipe) {
  const Pn544Pipes p = pn544GetPipes();
  // A pipe that was not created has number 0, so without this test pipe 0 would match the first
  // channel whose pipe is missing.
  if (pipe == 0) return 0;
  if (pipe == p.A) return kRFChannelIso14443A;
  if (pipe == p.B) return kRFChannelIso14443B;
  if (pipe == p.ISO15) return kRFChannelIso15693;
  if (pipe == p.F) return kRFChannelFelica;
  return 0;
}

// One command or event on `pipe`; with `waitAnswer` the answer (without its response
// code) goes to `answer`, else the link acknowledgement is awaited for `timeoutMs`.
int sendCommandTimeout(int pipe, const Bytes& message, bool waitAnswer, int timeoutMs, Bytes* answer = nullptr) {
  // Held until the return, so that the whole exchange, sending and waiting, stays one unit. The
  // state mutex is taken only for short steps in between.
  RFCmdGuard guard;
  auto& s = pn544State();
  {
    std::lock_guard lock(s.mutex);
    // Cleared before the first frame goes out: the answer may arrive before the wait below begins,
    // and clearing later would lose it.
    s.packetReady = false;
    s.dataReady = false;
    s.dataBuf.clear();
    s.assembling = false;
  }
  int result = 0;
  // The second half of the condition lets an empty message through once, so that it still goes out
  // as a frame with only the pipe byte.
  for (size_t at = 0; at < message.size() || (at == 0 && message.empty()); at += kPn544FragmentSize) {
    const size_t n = std::min<size_t>(kPn544FragmentSize, message.size() - at);
    const bool last = at + n >= message.size();
    // Each fragment starts with the pipe number, and bit 7 marks the last one. A one-fragment
    // message on pipe 1 starts with 0x81.
    Bytes payload{uint8_t((last ? 0x80 : 0x00) | (pipe & 0x7F))};
    payload.insert(payload.end(), message.begin() + long(at), message.begin() + long(at + n));
    uint8_t header;
    {
      std::lock_guard lock(s.mutex);
      // The sequence number sits in bits 3 to 5: with the counter at 2 the header is 0x80 | 0x10 |
      // 0x01 = 0x91. After 7 it returns to 0.
      header = uint8_t(0x80 | (s.frameCounterI << 3) | 0x01);
      s.frameCounterI = uint8_t((s.frameCounterI + 1) & 7);
    }
    // Written without the state mutex, because pn544DataAvailable needs that mutex to take in what
    // the reader sends back.
    if (writeFrame(header, payload) < 0) {
      result = kErrorTimeout;
      break;
    }
    if (message.empty()) break;
  }
  if (result == 0) {
    std::unique_lock lock(s.mutex);
    if (waitAnswer) {
      if (!foundation::Clock::current().waitFor(lock, s.changed, std::chrono::milliseconds(kPn544AnswerWaitMs),
                                                [&] { return s.dataReady && !s.dataBuf.empty(); })) {
        result = kErrorTimeout;
      } else {
        result = mapResponse(s.dataBuf[0]);
        if (answer) answer->assign(s.dataBuf.begin() + 1, s.dataBuf.end());
      }
    } else if (!foundation::Clock::current().waitFor(lock, s.changed, std::chrono::milliseconds(timeoutMs / 10 * 10 + 10),
                                                     [&] { return s.packetReady; })) {
      result = kErrorTimeout;
    } else {
      result = s.packetResponse;
    }
  }
  if (result < 0) {
    KXUNISDKGlobals::LOG("sendCommandTimeout: failed");
    std::lock_guard lock(s.mutex);
    s.dataBuf.clear();
  }
  return result;
}

int command(int pipe, const Bytes& message, Bytes* answer = nullptr) {
  return sendCommandTimeout(pipe, message, true, 0, answer);
}

// An event gets no answer message, so only the link acknowledgement is awaited.
int event(int pipe, uint8_t evt) { return sendCommandTimeout(pipe, {evt}, false, kPn544EventAckWaitMs); }

// Creates a pipe between two gates and opens it. Returns the pipe number, or a negative error from
// either step; a pipe is handed out only once it is open.
int createPipe(uint8_t sourceGate, uint8_t destinationGate) {
  KXUNISDKGlobals::LOG("pn544CreatePipe");
  Bytes answer;
  int r = command(kAdminPipe, {kCreatePipe, sourceGate, 0x00, destinationGate}, &answer);
  if (r < 0) return r;
  // The pipe number is the fifth byte after the response code, so a shorter answer cannot be used.
  if (answer.size() < 5) return kErrorTimeout;
  const int pipe = answer[4];
  KXUNISDKGlobals::LOG("pn544OpenPipe");
  r = command(pipe, {kOpenPipe});
  return r < 0 ? r : pipe;
}

int setParam(int pipe, uint8_t reg, const Bytes& value) {
  Bytes message{kSetParameter, reg};
  message.insert(message.end(), value.begin(), value.end());
  return command(pipe, message);
}

int getParam(int pipe, uint8_t reg, Bytes* value) { return command(pipe, {kGetParameter, reg}, value); }

void sendAck(uint8_t receivedHeader) {
  KXUNISDKGlobals::LOG("sendAck");
  writeFrame(uint8_t(0xC0 | ((receivedHeader >> 3) & 7)), {});
}

// One whole, checked frame.
void takeFrame(const Bytes& frame) {
  auto& s = pn544State();
  const uint8_t header = frame[1];
  if ((header & 0xE0) == 0xE0) {
    KXUNISDKGlobals::LOG("FRAME_U");
    return;
  }
  if ((header & 0xE0) == 0xC0) {
    KXUNISDKGlobals::LOG("FRAME_S");
    std::lock_guard lock(s.mutex);
    // Bits 3 and 4 tell the kind of acknowledgement. Zero is a plain one, as in 0xC1; others, such
    // as 0xC9, fail the command that waits for it.
    s.packetResponse = (header & 0x18) ? kErrorCommandFailed : 0;
    s.packetReady = true;
    s.changed.notify_all();
    return;
  }
  if ((header & 0xC0) != 0x80) return;
  sendAck(header);  // before anything in it is looked at
  const Bytes payload(frame.begin() + 2, frame.end() - 2);
  if (payload.empty()) return;
  const bool last = payload[0] & 0x80;
  const int pipe = payload[0] & 0x7F;
  int discoveredOn = -1;
  {
    std::lock_guard lock(s.mutex);
    const bool first = !s.assembling;
    // Only the first fragment has a type byte; in later ones the same position holds data that
    // could look like an event. An event leaves dataBuf alone, so a card found during a command
    // does not disturb its answer.
    if (first && payload.size() >= 2 && (payload[1] >> 6) == kTypeEvent) {
      KXUNISDKGlobals::LOG("FRAME_I: event");
      if ((payload[1] & 0x3F) == kTargetDiscovered) discoveredOn = pipe;
    } else {
      KXUNISDKGlobals::LOG("FRAME_I: data");
      if (s.dataBuf.size() + payload.size() - 1 <= size_t(kPn544DataBufSize)) {
        s.dataBuf.insert(s.dataBuf.end(), payload.begin() + 1, payload.end());
      } else {
        s.dataBuf.clear();  // a message longer than any answer: nothing of it is kept
      }
      s.assembling = !last;
      if (last) {
        s.dataReady = true;
        s.changed.notify_all();
      }
    }
  }
  // Done after the lock is released, since channelForPipe takes the same mutex again. The entry is
  // filled completely before rfCardDetected announces it.
  if (discoveredOn >= 0) {
    const int index = rfNextCardIndex();
    const int channel = channelForPipe(discoveredOn);
    rfUpdateCard(index, [&](RFCardEntry& e) {
      e = RFCardEntry{};
      e.readerType = kRFReaderPn544;
      e.channel = channel;
    });
    rfSetNextCardIndex(index + 1);
    rfCardDetected(index);
  }
}

}  // namespace

// Bitwise CRC-16 with the reflected polynomial 0x8408. Link frames use 0xFFFF and the complement;
// mfRaw uses 0x6363 without it, the ISO 14443A check. The start value and the complement must fit
// the receiver.
uint16_t pn544Crc(const uint8_t* data, size_t length, uint16_t init, bool complement) {
  uint16_t crc = init;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
  }
  return complement ? uint16_t(~crc) : crc;
}

Bytes pn544Frame(uint8_t header, const Bytes& payload) {
  // The length counts the header, the payload and two check bytes but not itself: a two-byte
  // payload gives 5 in a frame of six bytes. The check covers the length byte too and goes out low
  // byte first.
  Bytes frame{uint8_t(payload.size() + 3), header};
  frame.insert(frame.end(), payload.begin(), payload.end());
  const uint16_t crc = pn544Crc(frame.data(), frame.size(), 0xFFFF, true);
  frame.push_back(uint8_t(crc));
  frame.push_back(uint8_t(crc >> 8));
  return frame;
}

Pn544Pipes pn544GetPipes() {
  std::lock_guard lock(pn544State().mutex);
  return pn544State().pipes;
}

// Input may come in pieces of any size: a part of a frame stays in readBuf until the rest arrives,
// and one call may complete several frames.
void pn544DataAvailable(const uint8_t* data, int length) {
  if (!data || length <= 0) return;
  auto& s = pn544State();
  std::vector<Bytes> frames;
  {
    std::lock_guard lock(s.mutex);
    Bytes& rb = s.readBuf;
    rb.insert(rb.end(), data, data + length);
    for (;;) {
      if (rb.empty()) break;
      const uint8_t L = rb[0];
      if (L < kMinFrameLength || L > kMaxFrameLength) {
        // No frame starts here: skip the byte and look again.
        rb.erase(rb.begin());
        continue;
      }
      // A frame takes L + 1 bytes in all, so with exactly L bytes one is still to come.
      if (rb.size() <= L) {
        KXUNISDKGlobals::LOG("Incomplete packet");
        break;
      }
      const uint16_t crc = pn544Crc(rb.data(), L - 1, 0xFFFF, true);
      // With L = 5 the check covers bytes 0 to 3 and is compared with bytes 4 and 5. After a
      // mismatch the frame borders are unknown, so the rest of the buffer goes too; frames already
      // cut out are still handled.
      if (rb[L - 1] != uint8_t(crc) || rb[L] != uint8_t(crc >> 8)) {
        rb.clear();
        break;
      }
      frames.emplace_back(rb.begin(), rb.begin() + L + 1);
      rb.erase(rb.begin(), rb.begin() + L + 1);
      KXUNISDKGlobals::LOG("Consumed: %d, readLen: %d", L + 1, int(rb.size()));
    }
    if (rb.size() > size_t(kPn544ReadBufSize)) rb.clear();
  }
  // Handled after the lock is gone, in the order received, because takeFrame locks the same mutex.
  for (const auto& f : frames) takeFrame(f);
}

// Brings the link up and creates the pipes; the order of the steps matters throughout. With full
// == 0 only the system management pipe is made and no polling starts. The first failing step ends
// it with its error.
int pn544Init(int full, int supportedCards, int sleepTimeout) {
  int requestCode, systemCode;
  {
    RFCmdGuard guard;
    std::lock_guard lock(pn544State().mutex);
    pn544State().frameCounterI = 0;
    pn544State().supported = supportedCards;
    pn544State().readBuf.clear();
    pn544State().pipes = Pn544Pipes{};
    // Copied out here because the register writes that use them take the mutex themselves.
    requestCode = pn544State().felicaRequestCode;
    systemCode = pn544State().felicaSystemCode;
  }
  rfInit();
  rfInstallDriver(pn544CardTransceive, pn544CardTransmit);
  // A link reset is no data frame, so it bypasses sendCommandTimeout and uses no sequence number.
  writeFrame(kFrameRset, {0x04, 0x00});
  writeFrame(kFrameRset, {0x04, 0x00});
  rfSleep(kPn544ResetDelayMs);

  int r;
  if ((r = command(kAdminPipe, {kOpenPipe})) < 0) return r;
  if ((r = command(kAdminPipe, {kClearAllPipes})) < 0) return r;
  // Clearing the pipes closes the admin pipe as well, so it is opened a second time.
  if ((r = command(kAdminPipe, {kOpenPipe})) < 0) return r;
  if ((r = command(0, {kOpenPipe})) < 0) return r;
  const int sys = createPipe(kHostGate, 0x90);
  if (sys < 0) return sys;
  {
    std::lock_guard lock(pn544State().mutex);
    // Stored at once, ahead of the other pipes: pn544SetRegister below looks this pipe up in the
    // shared state.
    pn544State().pipes.sysmgmt = sys;
  }
  if ((r = pn544SetRegister(0x009C31, 0)) < 0) return r;
  if ((r = pn544SetRegister(0x009C32, 0)) < 0) return r;
  if (full == 0) return 0;

  Pn544Pipes p = pn544GetPipes();
  // Creates a pipe if its bit is set in the mask. A protocol that was not asked for leaves its
  // pipe at 0 and counts as success, so mask 0x21 makes only A and ISO15 here.
  auto make = [&](int bit, uint8_t source, uint8_t gate, int* pipe) -> int {
    if (!(supportedCards & (1 << bit))) return 0;
    const int id = createPipe(source, gate);
    if (id < 0) return id;
    *pipe = id;
    return 0;
  };
  if ((r = make(0, kHostGate, 0x13, &p.A)) < 0) return r;
  if ((r = make(1, kHostGate, 0x11, &p.B)) < 0) return r;
  if (supportedCards & 0x04) {
    if (requestCode >= 0 && (r = pn544SetRegister(0x009F9A, uint8_t(requestCode))) < 0) return r;
    if (systemCode >= 0) {
      // The system code is split over two registers, high byte first: 0x12FC is written as 0x12
      // and then 0xFC.
      if ((r = pn544SetRegister(0x009F9B, uint8_t(systemCode >> 8))) < 0) return r;
      if ((r = pn544SetRegister(0x009F9C, uint8_t(systemCode))) < 0) return r;
    }
  }
  if ((r = make(2, kHostGate, 0x14, &p.F)) < 0) return r;
  if ((r = make(3, kHostGate, 0x30, &p.NFCInit)) < 0) return r;
  if (p.NFCInit) {
    KXUNISDKGlobals::LOG("pn544SetParamInt");
    if ((r = setParam(p.NFCInit, 0x01, {0x09})) < 0) return r;
  }
  if ((r = make(4, 0x15, 0x15, &p.Jewel)) < 0) return r;
  if ((r = make(5, 0x12, 0x12, &p.ISO15)) < 0) return r;
  p.PLMng = createPipe(kHostGate, 0x94);
  if (p.PLMng < 0) return p.PLMng;
  {
    std::lock_guard lock(pn544State().mutex);
    // Published before any reader event is sent, because a card may be reported right after it and
    // channelForPipe must already know the pipe.
    pn544State().pipes = p;
  }
  // The reader counts the time in 48 µs ticks, in 16 bits.
  const int ticks = int(std::clamp<int64_t>(int64_t(sleepTimeout) * 1000 / 48, 0, 0xFFFF));
  if ((r = setParam(p.PLMng, 0x08, {uint8_t(ticks >> 8), uint8_t(ticks)})) < 0) return r;
  if (p.A) {
    if ((r = setParam(p.A, 0x10, {0x00})) < 0) return r;
    if ((r = event(p.A, kEvtReaderRequested)) < 0) return r;
  }
  if (p.B) {
    if ((r = setParam(p.B, 0x02, {0x00})) < 0) return r;
    if ((r = event(p.B, kEvtReaderRequested)) < 0) return r;
  }
  for (int pipe : {p.F, p.NFCInit, p.Jewel, p.ISO15})
    if (pipe && (r = event(pipe, kEvtReaderRequested)) < 0) return r;
  // Built from the mask of cards: 0x27 gives 0x80 | 0x01 | 0x02 | 0x0C | 0x10 = 0x9F. It is sent
  // last, when the pipes have their settings.
  uint8_t mask = 0x80;
  if (supportedCards & 0x01) mask |= 0x01;
  if (supportedCards & 0x02) mask |= 0x02;
  if (supportedCards & 0x04) mask |= 0x0C;
  if (supportedCards & 0x20) mask |= 0x10;
  if (supportedCards & 0x08) mask |= 0x20;
  return setParam(p.PLMng, 0x06, {mask});
}

int pn544Close() { return 0; }

// Only stores the values. They reach the reader in the next pn544Init with full set and bit 0x04
// in the card mask.
int pn544FelicaSetPollingParams(int requestCode, int systemCode) {
  std::lock_guard lock(pn544State().mutex);
  pn544State().felicaRequestCode = requestCode;
  pn544State().felicaSystemCode = systemCode;
  return 0;
}

int pn544GetRegister(uint32_t address, uint8_t* out) {
  Bytes answer;
  // The address goes as three bytes, highest first: 0x009C31 becomes 00 9C 31.
  const int r = command(pn544GetPipes().sysmgmt,
                        {kReadRegister, uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)}, &answer);
  if (r < 0) return r;
  if (answer.empty()) return kErrorTimeout;
  if (out) *out = answer[0];
  return 0;
}

int pn544SetRegister(uint32_t address, uint8_t value) {
  return command(pn544GetPipes().sysmgmt,
                 {kWriteRegister, uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address), value});
}

// Reads what the controller knows about a detected card into its table entry. Returns 1 once the
// card has a type and 0 otherwise, including for failed reads, so callers get no error code.
int pn544InitCard(int cardIndex) {
  const auto card = rfCard(cardIndex);
  if (!card) return 0;
  const Pn544Pipes p = pn544GetPipes();
  Bytes v;
  switch (card->channel) {
    case kRFChannelIso14443A: {
      if (!p.A) return 0;
      Bytes uid, atqa, sak;
      if (getParam(p.A, 0x02, &uid) < 0 || uid.empty()) {
        KXUNISDKGlobals::LOG("ISO14A: Failed reading UID!");
        return 0;
      }
      if (getParam(p.A, 0x04, &atqa) < 0 || atqa.empty()) {
        KXUNISDKGlobals::LOG("ISO14A: Failed reading ATQA!");
        return 0;
      }
      if (getParam(p.A, 0x03, &sak) < 0 || sak.empty()) {
        KXUNISDKGlobals::LOG("ISO14A: Failed reading SAK!");
        return 0;
      }
      rfUpdateCard(cardIndex, [&](RFCardEntry& e) {
        e.uidLen = int(std::min(uid.size(), sizeof e.UID));
        std::memcpy(e.UID, uid.data(), size_t(e.uidLen));
        // Two bytes are joined with the first as the high one, so 03 44 becomes 0x0344; a single
        // byte is taken as it is.
        e.ATQA = atqa.size() >= 2 ? uint16_t((atqa[0] << 8) | atqa[1]) : atqa[0];
        e.SAK = sak[0];
        // Type and size start from zero so that a result of iso14InitCard can be told from an old
        // one.
        e.type = 0;
        e.size = 0;
      });
      iso14InitCard(cardIndex);
      break;
    }
    case kRFChannelIso14443B: {
      Bytes pupi, atqb, other;
      if (!p.B || getParam(p.B, 0x02, &pupi) < 0 || getParam(p.B, 0x04, &atqb) < 0 ||
          getParam(p.B, 0x03, &other) < 0)
        return 0;
      rfUpdateCard(cardIndex, [&](RFCardEntry& e) {
        e.uidLen = int(std::min(pupi.size(), sizeof e.UID));
        std::memcpy(e.UID, pupi.data(), size_t(e.uidLen));
        e.ATQA = atqb.size() >= 2 ? uint16_t((atqb[0] << 8) | atqb[1]) : (atqb.empty() ? 0 : atqb[0]);
        // A type B card of this controller is a plain ISO 14443B card.
        e.type = kCardIso14443B;
      });
      break;
    }
    case kRFChannelIso15693: {
      if (!p.ISO15 || getParam(p.ISO15, 0x01, &v) < 0 || v.empty()) return 0;
      // A ten-byte value has two bytes in front of the eight-byte UID, which are cut off here.
      if (v.size() == 10) v.erase(v.begin(), v.begin() + 2);
      rfUpdateCard(cardIndex, [&](RFCardEntry& e) {
        e.uidLen = int(std::min(v.size(), sizeof e.UID));
        std::memcpy(e.UID, v.data(), size_t(e.uidLen));
        e.type = kCardIso15693;
      });
      // If the tag does not complete its set-up the type goes back to 0, which makes the final
      // check below return 0.
      if (iso15InitCard(cardIndex) != 1) rfUpdateCard(cardIndex, [](RFCardEntry& e) { e.type = 0; });
      break;
    }
    case kRFChannelFelica: {
      Bytes idm, pmm;
      if (!p.F || getParam(p.F, 0x04, &idm) < 0 || getParam(p.F, 0x05, &pmm) < 0 || idm.size() < 8) return 0;
      rfUpdateCard(cardIndex, [&](RFCardEntry& e) {
        std::memcpy(e.UID, idm.data(), 8);
        e.uidLen = 8;
        std::memcpy(e.PMm, pmm.data(), std::min<size_t>(pmm.size(), 8));
        e.type = kCardFelica;
        e.blockSize = kFelicaBlockSize;
      });
      break;
    }
    default: return 0;
  }
  // The entry is read again, because card is a copy from before the updates.
  const auto after = rfCard(cardIndex);
  return after && after->type != 0 ? 1 : 0;
}

// Tells the controller to look for cards again on the card's pipe. The result is 0 for a known
// card whether or not the event is acknowledged.
int pn544ResumeLoopCommand(int cardIndex) {
  const auto card = rfCard(cardIndex);
  if (!card) return kErrorInvalidParameter;
  KXUNISDKGlobals::LOG("pn544ResumeLoopCommand");
  event(pipeForChannel(card->channel), kEvtResumePolling);
  KXUNISDKGlobals::LOG("pn544ResumeLoopCommand end");
  return 0;
}

// Resumes polling only when the card has left: a card that still answers gives kErrorInvalidData
// and polling stays as it is.
int pn544ResumeLoop(int cardIndex) {
  const auto card = rfCard(cardIndex);
  if (!card) return kErrorInvalidParameter;
  bool present = false;
  switch (card->channel) {
    case kRFChannelIso14443A:
      if (card->type == kCardMifareDesfire && card->atsValid) {
        // The two probes differ only in the block number of the ISO 14443-4 block, so one of them
        // fits whichever number the card expects next. Both select application 000000, so an
        // earlier selection on the card is lost.
        const uint8_t probe1[] = {0x02, 0x5A, 0x00, 0x00, 0x00};
        const uint8_t probe2[] = {0x03, 0x5A, 0x00, 0x00, 0x00};
        present = mfRaw(card->channel, probe1, sizeof probe1) >= 0 || mfRaw(card->channel, probe2, sizeof probe2) >= 0;
      } else {
        present = mfSelect(cardIndex, true) >= 0;
      }
      break;
    case kRFChannelIso14443B: present = mfSelect(cardIndex, true) >= 0; break;
    case kRFChannelIso15693: present = iso15GetSystemInformation(cardIndex) >= 0; break;
    case kRFChannelFelica:
      // Any reply counts, even an error from the card; only silence means that it has gone.
      present = felicaRead(cardIndex, kFelicaSmartTagService, 0, 1, nullptr) != kErrorTimeout;
      break;
    default: break;
  }
  if (present) return kErrorInvalidData;
  return pn544ResumeLoopCommand(cardIndex);
}

// Sends a type A frame as given, with its check appended: 50 00 goes out as 50 00 57 CD. The
// card's reply is left in the command answer, and the return value is 0 or an error.
int mfRaw(int channel, const uint8_t* data, int length) {
  if (length < 0 || length > kMaxRawFrame || (length > 0 && !data)) return kErrorInvalidParameter;
  Bytes message{0x20, 0x05, 0x00};
  message.insert(message.end(), data, data + length);
  const uint16_t crc = pn544Crc(data, size_t(length), 0x6363, false);
  message.push_back(uint8_t(crc));
  message.push_back(uint8_t(crc >> 8));
  Bytes answer;
  const int r = command(pipeForChannel(channel), message, &answer);
  if (r < 0) return r;
  // The link's response code is already removed, so this byte is a second status in front of the
  // card's data; anything but 0 is a failure.
  if (answer.empty() || answer[0] != 0) return kErrorCommandFailed;
  rfSetCmdAnswer(answer.data() + 1, answer.size() - 1);
  return 0;
}

int mfActivate(int cardIndex) {
  const auto card = rfCard(cardIndex);
  if (!card) return kErrorInvalidParameter;
  Bytes message{0x12};
  message.insert(message.end(), card->UID, card->UID + std::clamp(card->uidLen, 0, 12));
  return command(pipeForChannel(card->channel), message);
}

int checkCardPresent() { return command(pn544GetPipes().A, {0x30}); }

int readFwVer() {
  const int pipe = createPipe(0x05, 0x05);
  if (pipe < 0) return pipe;
  for (uint8_t reg : {1, 3, 4, 5, 2}) {
    Bytes value;
    getParam(pipe, reg, &value);
  }
  return createPipe(0xA0, 0xA0) >= 0 ? 1 : 0;
}

// Translates a protocol frame into the controller's command for the channel and stores the reply
// as the command answer. On type A the first byte chooses the form; a frame without a special
// first byte is sent whole behind 0x21, so 30 04 becomes 21 30 04.
int pn544CardTransceive(int channel, const uint8_t* data, int length, int /*timeoutMs*/) {
  if (length < 1 || !data) return kErrorInvalidParameter;
  Bytes message;
  int pipe = pipeForChannel(channel);
  size_t skip = 0;
  switch (channel) {
    case kRFChannelIso14443A:
      switch (data[0]) {
        case 0x00: return mfRaw(channel, data + 1, length - 1);
        case 0x01: {
          // Marker, slot number, key letter and six key bytes make nine.
          if (length < 9) return kErrorInvalidParameter;
          // A slot takes twelve registers, six for A and then six for B. Slot 2 with 'B' starts at
          // 0x9F3E + 24 = 0x9F56. A failed write stops the loop and leaves the earlier registers
          // changed.
          const uint32_t base = (data[2] == 'B' ? 0x9F3E : 0x9F38) + 12u * data[1];
          for (int i = 0; i < 6; ++i)
            if (int r = pn544SetRegister(base + uint32_t(i), data[3 + i]); r < 0) return r;
          rfSetCmdAnswer(nullptr, 0);
          return 0;
        }
        case 0x02: message = {0x22}; message.insert(message.end(), data + 1, data + length); break;
        case 0x93: message = {0x32}; message.insert(message.end(), data + 1, data + length); break;
        default: message = {0x21}; message.insert(message.end(), data, data + length); break;
      }
      break;
    case kRFChannelIso14443B: message.assign(data, data + length); break;
    case kRFChannelIso15693: message = {0x20}; message.insert(message.end(), data, data + length); break;
    case kRFChannelFelica:
      message = {0x20, 0x05, 0x00};
      message.insert(message.end(), data, data + length);
      // These replies have two bytes in front of the card's data; a shorter reply is reported as a
      // timeout.
      skip = 2;
      break;
    default:
      pipe = 0;
      message.assign(data, data + length);
      break;
  }
  Bytes answer;
  const int r = command(pipe, message, &answer);
  if (r < 0) return r;
  if (answer.size() < skip) return kErrorTimeout;
  rfSetCmdAnswer(answer.data() + skip, answer.size() - skip);
  return 0;
}

int pn544CardTransmit(int channel, const uint8_t* data, int length) {
  // The time is not used by pn544CardTransceive, so this waits for a reply just as long and
  // replaces the stored answer too.
  return pn544CardTransceive(channel, data, length, 0);
}

}  // namespace kestra
