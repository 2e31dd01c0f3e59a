/*
 * Talks to FeliCa cards, and to smart tags driven through FeliCa block reads and writes.
 * felicaTransieve puts the length byte on a frame and sends it, felicaRawCommand adds the card's
 * UID and strips it from the answer, and felicaRead and felicaWrite build block commands on top.
 * Smart-tag calls write a 16-byte command block with data blocks behind it, then mostly learn the
 * outcome by reading the same service back. They share one sequence counter, which a status query
 * reloads from the tag.
 */
#include "sdk/rf/Felica.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "sdk/foundation/KXErrors.h"
#include "sdk/rf/RFWrapper.h"

namespace kestra {

using foundation::Bytes;

namespace {

constexpr uint8_t kCmdPolling = 0x00;
constexpr uint8_t kCmdRead = 0x06;
constexpr uint8_t kCmdWrite = 0x08;
constexpr int kReadAttempts = 3;
constexpr int kMaxFrameData = 255;

// Smart-tag commands.
constexpr uint8_t kTagDraw = 0xA0;
constexpr uint8_t kTagClear = 0xA1;
constexpr uint8_t kTagWriteMemory = 0xB0;
constexpr uint8_t kTagSaveLayout = 0xB2;
constexpr uint8_t kTagReadMemory = 0xC0;
constexpr uint8_t kTagStatus = 0xD0;
constexpr uint8_t kTagReady0 = 0xF0;
constexpr uint8_t kTagReady1 = 0xF1;
constexpr uint8_t kTagBusy = 0xF2;

// One counter for all cards, holding the last number used or the last one a tag reported. It may
// hold 0 after a store; nextSequence() then goes on with 1.
std::atomic<uint8_t> felicaSeq{1};

bool ready(uint8_t status) { return status == kTagReady0 || status == kTagReady1; }

// Two bytes per block: 0x80, then the block number. blockList(4, 2) gives 80 04 80 05. The number
// has a single byte, so the last block must not exceed 255.
Bytes blockList(int startBlock, int count) {
  Bytes list;
  for (int i = 0; i < count; ++i) list.insert(list.end(), {0x80, uint8_t(startBlock + i)});
  return list;
}

// Rounds up for a >= 0 and b > 0: ceilDiv(17, 16) is 2 and ceilDiv(0, 16) is 0, so empty input
// yields no blocks and no packets.
int ceilDiv(int a, int b) { return (a + b - 1) / b; }

// The next sequence number of a smart-tag command: 1..255, never 0.
uint8_t nextSequence() {
  uint8_t current = felicaSeq.load();
  uint8_t next;
  // A failed exchange reloads current, so next has to be worked out again inside the loop; two
  // threads therefore cannot take the same step of the counter.
  do {
    next = current >= 255 ? 1 : uint8_t(current + 1);
  } while (!felicaSeq.compare_exchange_weak(current, next));
  return next;
}

// One smart-tag command block (plus `nBlocks` blocks of data) written to block 0 of the
// tag's service.
int smartTagCommand(int cardIndex, uint8_t command, int totalPackets, int packetNumber, const uint8_t header[8],
                    int nBlocks, const uint8_t* data, int dataLength) {
  Bytes block(16, 0);
  block[0] = command;
  block[1] = uint8_t(totalPackets);
  block[2] = uint8_t(packetNumber);
  block[3] = uint8_t(nBlocks * kFelicaBlockSize);
  // A status query carries 0 and uses up no number, so polling does not advance the sequence.
  block[4] = command == kTagStatus ? 0 : nextSequence();
  if (header) std::memcpy(block.data() + 8, header, 8);
  // The block count includes the command block. With an 8-byte UID the frame takes 13 + 18 *
  // (nBlocks + 1) bytes: 247 for 12 data blocks, but 265 for 13, which felicaTransieve refuses.
  Bytes params{0x01, uint8_t(kFelicaSmartTagService >> 8), uint8_t(kFelicaSmartTagService & 0xFF),
               uint8_t(nBlocks + 1)};
  // Every list entry names block 0, the data blocks included; they are told apart only by their
  // order in the frame.
  for (int i = 0; i <= nBlocks; ++i) params.insert(params.end(), {0x80, 0x00});
  params.insert(params.end(), block.begin(), block.end());
  // Zero-filled to whole blocks, so a short last packet is padded: 200 bytes travel as 13 blocks,
  // the last holding 8 data bytes and 8 zeros.
  Bytes payload(size_t(nBlocks) * kFelicaBlockSize, 0);
  if (data && dataLength > 0) std::memcpy(payload.data(), data, size_t(std::min<int>(dataLength, int(payload.size()))));
  params.insert(params.end(), payload.begin(), payload.end());
  rfDbgData("FW", params.data(), int(params.size()));
  Bytes answer;
  const int r = felicaRawCommand(cardIndex, kCmdWrite, params.data(), int(params.size()), &answer);
  if (r < 0) return r;
  if (answer.size() < 3) return kErrorTimeout;
  if (answer[1] != 0 || answer[2] != 0) return kErrorCommandFailed;
  return 0;
}

// Reads one block more than asked, because the first is the tag's status block and the data
// follows it. The data is appended to out, which lets felicaSmartTagRead collect several chunks in
// one buffer. A busy tag counts as a failure here; there is no waiting.
int readResponse(int cardIndex, int nBlocks, Bytes* out) {
  if (nBlocks < 1) return 0;
  Bytes blocks;
  const int r = felicaRead(cardIndex, kFelicaSmartTagService, 0, nBlocks + 1, &blocks);
  if (r < 0) return r;
  if (blocks.size() < size_t(nBlocks + 1) * kFelicaBlockSize) return kErrorTimeout;
  if (!ready(blocks[3])) return kErrorCommandFailed;
  if (out) out->insert(out->end(), blocks.begin() + kFelicaBlockSize, blocks.end());
  return 0;
}

}  // namespace

uint8_t felicaSmartTagSequence() { return felicaSeq.load(); }
void felicaSetSmartTagSequence(uint8_t sequence) { felicaSeq.store(sequence); }

// Returns 1 on success and 0 on failure, unlike the other int functions here, where 0 means
// success.
int felicaInitCard(int cardIndex) {
  return rfUpdateCard(cardIndex, [](RFCardEntry& e) { e.blockSize = kFelicaBlockSize; }) ? 1 : 0;
}

// The length byte counts itself, so at most 254 bytes fit behind it. With bit 0x80 set, the low
// seven bits of cardIndex are the channel and no card entry is needed; otherwise the channel comes
// from the card's entry.
int felicaTransieve(int cardIndex, const uint8_t* data, int length, Bytes* out) {
  if (length < 0 || length > kMaxFrameData - 1 || (length > 0 && !data)) return kErrorInvalidParameter;
  int channel;
  if (cardIndex & 0x80) {
    channel = cardIndex & 0x7F;
  } else {
    const auto card = rfCard(cardIndex);
    if (!card) return kErrorInvalidParameter;
    channel = card->channel;
  }
  Bytes frame{uint8_t(length + 1)};
  frame.insert(frame.end(), data, data + length);
  // Must stay in scope until the answer is copied, since rfCmdAnswer() is shared and the next
  // command replaces it.
  RFCmdGuard guard;
  const int r = rfCardTransceive(channel, frame.data(), int(frame.size()));
  if (r < 0) return r;
  if (out) *out = rfCmdAnswer();
  return 0;
}

// Needs a card entry, because the UID goes between the command code and the data. Both out and the
// shared answer end up without the 8-byte IDm, so callers find the status flags at index 1 and 2.
int felicaRawCommand(int cardIndex, uint8_t command, const uint8_t* data, int length, Bytes* out) {
  const auto card = rfCard(cardIndex);
  if (!card) return kErrorInvalidParameter;
  if (length < 0 || (length > 0 && !data)) return kErrorInvalidParameter;
  Bytes frame{command};
  frame.insert(frame.end(), card->UID, card->UID + std::clamp(card->uidLen, 0, int(sizeof card->UID)));
  frame.insert(frame.end(), data, data + length);
  Bytes answer;
  RFCmdGuard guard;
  const int r = felicaTransieve(cardIndex, frame.data(), int(frame.size()), &answer);
  if (r < 0) return r;
  if (answer.size() < 9) return kErrorTimeout;
  // The response code, then what follows the IDm.
  Bytes stripped{answer[0]};
  stripped.insert(stripped.end(), answer.begin() + 9, answer.end());
  rfSetCmdAnswer(stripped.data(), stripped.size());
  if (out) *out = std::move(stripped);
  return 0;
}

int felicaPoll(int cardIndex, uint8_t out[8]) {
  const uint8_t poll[] = {kCmdPolling, 0xFF, 0xFF, 0x00, 0x00};
  Bytes answer;
  const int r = felicaTransieve(cardIndex, poll, sizeof poll, &answer);
  if (r < 0) return r;
  // [response code][IDm 8][PMm 8]
  if (answer.size() < 9) return kErrorTimeout;
  if (out) std::memcpy(out, answer.data() + 1, 8);
  return 0;
}

// On success both out and the shared answer hold block data only. The service code is sent high
// byte first.
int felicaRead(int cardIndex, uint16_t service, int startBlock, int count, Bytes* out) {
  if (count < 1 || count > 15) return kErrorInvalidParameter;
  Bytes params{0x01, uint8_t(service >> 8), uint8_t(service & 0xFF), uint8_t(count)};
  const Bytes list = blockList(startBlock, count);
  params.insert(params.end(), list.begin(), list.end());
  RFCmdGuard guard;
  Bytes answer;
  int r = kErrorTimeout;
  // Only a timeout is repeated, and an answer too short for felicaRawCommand counts as one. The
  // checks after the loop are not retried.
  for (int attempt = 0; attempt < kReadAttempts && r == kErrorTimeout; ++attempt)
    r = felicaRawCommand(cardIndex, kCmdRead, params.data(), int(params.size()), &answer);
  if (r < 0) return r;
  if (answer.size() < 3) return kErrorTimeout;
  // The flags are tested before the block count is required, so a refusal without a count is
  // reported as a failed command rather than a timeout.
  if (answer[1] != 0 || answer[2] != 0) return kErrorCommandFailed;
  if (answer.size() < 4) return kErrorTimeout;
  const size_t blocks = answer[3];
  if (answer.size() < 4 + blocks * kFelicaBlockSize) return kErrorTimeout;
  const Bytes data(answer.begin() + 4, answer.begin() + long(4 + blocks * kFelicaBlockSize));
  rfSetCmdAnswer(data.data(), data.size());
  rfDbg("FR");
  if (out) *out = data;
  return 0;
}

// Sends exactly count blocks and ignores surplus data. Unlike felicaRead it makes a single
// attempt, so after a timeout the caller cannot tell whether the card stored the blocks.
int felicaWrite(int cardIndex, uint16_t service, int startBlock, int count, const Bytes& data) {
  if (count < 1 || count > 12 || data.size() < size_t(count) * kFelicaBlockSize)
    return kErrorInvalidParameter;
  Bytes params{0x01, uint8_t(service >> 8), uint8_t(service & 0xFF), uint8_t(count)};
  const Bytes list = blockList(startBlock, count);
  params.insert(params.end(), list.begin(), list.end());
  params.insert(params.end(), data.begin(), data.begin() + long(size_t(count) * kFelicaBlockSize));
  Bytes answer;
  const int r = felicaRawCommand(cardIndex, kCmdWrite, params.data(), int(params.size()), &answer);
  if (r < 0) return r;
  if (answer.size() < 3) return kErrorTimeout;
  if (answer[1] != 0 || answer[2] != 0) return kErrorCommandFailed;
  return 0;
}

// Sends a status query and reads the status block back. Without wait, a busy tag is a success;
// with wait, it is polled again after a delay until the retries run out. With anyStatus, other
// states also return 0, but out is left unfilled.
int felicaSmartTagGetStatus(int cardIndex, Bytes* out, bool anyStatus, bool wait) {
  RFCmdGuard guard;
  for (int retries = 0;; ++retries) {
    int r = smartTagCommand(cardIndex, kTagStatus, 1, 1, nullptr, 0, nullptr, 0);
    if (r < 0) return r;
    Bytes status;
    r = felicaRead(cardIndex, kFelicaSmartTagService, 0, 1, &status);
    if (r < 0) return r;
    if (status.size() < size_t(kFelicaBlockSize)) return kErrorTimeout;
    // Takes over the tag's own number, so the next command continues from it.
    felicaSeq.store(status[4]);
    if (ready(status[3]) || (status[3] == kTagBusy && !wait)) {
      if (out) *out = status;
      return 0;
    }
    if (!wait || status[3] != kTagBusy || retries >= kFelicaSmartTagStatusRetries) break;
    rfSleep(kFelicaSmartTagRetryDelayMs);
  }
  return anyStatus ? 0 : kErrorCommandFailed;
}

int felicaSmartTagWaitCompletion(int cardIndex) { return felicaSmartTagGetStatus(cardIndex, nullptr, false, true); }

int felicaSmartTagGetBatteryStatus(int cardIndex, int* battery) {
  Bytes status;
  const int r = felicaSmartTagGetStatus(cardIndex, &status, true, false);
  if (r < 0) return r;
  // The status may be empty despite the 0 result, in which case battery keeps its old value.
  if (battery && status.size() > 6) *battery = status[6];
  return 0;
}

int felicaSmartTagClearScreen(int cardIndex) {
  RFCmdGuard guard;
  const int r = smartTagCommand(cardIndex, kTagClear, 1, 1, nullptr, 0, nullptr, 0);
  if (r < 0) return r;
  return felicaSmartTagGetStatus(cardIndex, nullptr, false, false);
}

// The image is packed at one bit per pixel, each row padded to a whole byte. Returns once the tag
// reports ready or busy; felicaSmartTagWaitCompletion waits for the end. An empty area sends no
// draw command, only the status query.
int felicaSmartTagDrawImage(int cardIndex, int x, int y, int width, int height, int drawMode, int layout,
                            const Bytes& image) {
  if (x < 0 || y < 0 || width < 0 || height < 0) return kErrorInvalidParameter;
  const int rowBytes = ceilDiv(width, 8);
  const int total = rowBytes * height;
  if (image.size() < size_t(total)) return kErrorInvalidParameter;
  RFCmdGuard guard;
  if (total > 0) {
    const int blocks = ceilDiv(total, kFelicaBlockSize);
    const int packets = ceilDiv(blocks, kFelicaSmartTagBlocksPerPacket);
    const int right = (x + width) % 8;
    // Column and row count from 1, and x is split into a byte column and a bit offset. For x = 10
    // and width = 20: column 2, offset 2, 30 % 8 = 6 and so 2 unused bits on the right, 3 bytes
    // per row. The header is the same in every packet.
    const uint8_t header[8] = {uint8_t(x / 8 + 1),     uint8_t(y + 1),   uint8_t(x % 8),
                               uint8_t(right == 0 ? 0 : 8 - right), uint8_t(rowBytes), uint8_t(drawMode),
                               uint8_t(layout),        3};
    int sent = 0;
    for (int p = 0; p < packets; ++p) {
      const int n = std::min(kFelicaSmartTagBlocksPerPacket, blocks - p * kFelicaSmartTagBlocksPerPacket);
      const int bytes = std::min(n * kFelicaBlockSize, total - sent);
      const int r = smartTagCommand(cardIndex, kTagDraw, packets, p + 1, header, n, image.data() + sent, bytes);
      if (r < 0) return r;
      sent += bytes;
    }
  }
  return felicaSmartTagGetStatus(cardIndex, nullptr, false, false);
}

// Reports only that the card accepted the write; the tag's status is not queried.
int felicaSmartTagSaveLayout(int cardIndex, int layout) {
  const uint8_t header[8] = {uint8_t(layout), 0, 0, 0, 0, 0, 0, 0};
  return smartTagCommand(cardIndex, kTagSaveLayout, 1, 1, header, 0, nullptr, 0);
}

// Reuses the draw command without image data, naming the layout in header byte 6. Like
// felicaSmartTagSaveLayout, it does not query the status.
int felicaSmartTagDisplayLayout(int cardIndex, int layout) {
  const uint8_t header[8] = {0, 0, 0, 0, 0, 3, uint8_t(layout), 1};
  return smartTagCommand(cardIndex, kTagDraw, 1, 1, header, 0, nullptr, 0);
}

int felicaSmartTagWrite(int cardIndex, int address, const Bytes& data) {
  const int length = int(data.size());
  RFCmdGuard guard;
  const int blocks = ceilDiv(length, kFelicaBlockSize);
  const int packets = ceilDiv(blocks, kFelicaSmartTagBlocksPerPacket);
  int sent = 0;
  for (int p = 0; p < packets; ++p) {
    const int n = std::min(kFelicaSmartTagBlocksPerPacket, blocks - p * kFelicaSmartTagBlocksPerPacket);
    const int bytes = std::min(n * kFelicaBlockSize, length - sent);
    // Each packet carries its own address and byte count, high byte first, so both must advance
    // together with sent.
    const uint8_t header[8] = {uint8_t(address >> 8), uint8_t(address), uint8_t(bytes >> 8), uint8_t(bytes),
                               0, 0, 0, 0};
    const int r = smartTagCommand(cardIndex, kTagWriteMemory, packets, p + 1, header, n, data.data() + sent, bytes);
    if (r < 0) return r;
    sent += bytes;
    address += bytes;
  }
  // Waits while the tag is busy, so success means it reported ready. Empty data comes straight
  // here.
  return felicaSmartTagGetStatus(cardIndex, nullptr, false, true);
}

int felicaSmartTagRead(int cardIndex, int address, int length, Bytes* out) {
  if (length < 0) return kErrorInvalidParameter;
  RFCmdGuard guard;
  Bytes data;
  int remaining = length;
  while (remaining > 0) {
    const int n = std::min(ceilDiv(remaining, kFelicaBlockSize), kFelicaSmartTagBlocksPerPacket);
    // Requests whole blocks, so the last chunk may overshoot: a length of 20 asks for 32 bytes and
    // leaves remaining at -12, which ends the loop.
    const int bytes = n * kFelicaBlockSize;
    const uint8_t header[8] = {uint8_t(address >> 8), uint8_t(address), uint8_t(bytes >> 8), uint8_t(bytes),
                               0, 0, 0, 0};
    int r = smartTagCommand(cardIndex, kTagReadMemory, 1, 1, header, 0, nullptr, 0);
    if (r < 0) return r;
    r = readResponse(cardIndex, n, &data);
    if (r < 0) return r;
    address = (address + bytes) & 0xFFFF;
    remaining -= bytes;
  }
  // Cuts off the overshoot. An error returns earlier, so out is never given partial data.
  data.resize(size_t(length));
  if (out) *out = std::move(data);
  return 0;
}

}  // namespace kestra
