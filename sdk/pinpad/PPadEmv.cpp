// The legacy EMV level 2 kernel (group 0x37), driven one transaction step at a time.
#include <algorithm>
#include <cstring>

#include "sdk/pinpad/PPad.h"
#include "sdk/pinpad/PPadImpl.h"

namespace kestra {

namespace {

// Each method here performs one step of an EMV transaction by building a request and passing it to
// emvStep, which sends it and splits the reply into a status word and data. Two results come back:
// the return value says whether the command itself worked, and the status word carries the
// kernel's own verdict, so callers need to look at both. The shared state is emvInitDone, which
// lets emvStep initialise the kernel on demand before the first real step. The methods do not
// enforce the order of the transaction steps; that is up to the caller.
constexpr int kEmvInvalid = ppad::kInvalidParameter;
constexpr size_t kStatusBytes = 2;

// The tag goes low byte first, so 0x9F02 is sent as 02 9F. Only its lower 16 bits are carried.
Bytes tagged(uint8_t sub, int tag) { return {sub, uint8_t(tag), uint8_t(tag >> 8)}; }

// Bytes and bits are counted from 1, as EMV numbers them, so byte 0 and bit 0 are refused. The
// callers pass 5 for the five-byte TVR and 2 for the two-byte TSI.
bool bitInRange(int byte, int maxByte, int bit) { return byte >= 1 && byte <= maxByte && bit >= 1 && bit <= 8; }

}  // namespace

int PPad::emvStep(int16_t* status, const Bytes& request, Bytes* data) {
  // Init and done must be exempt from the automatic init below. Without the exemption emvInit,
  // which itself calls emvStep, would recurse without end, and emvDone would open the kernel just
  // to close it.
  const bool initOrDone = !request.empty() && (request[0] == 0x01 || request[0] == 0x02);
  if (!d_->emvInitDone && !initOrDone) emvInit(status);
  Bytes reply;
  int r = d_->command(ppad::kGroupEmv, request, &reply);
  if (r == 0 && reply.size() < kStatusBytes) r = ppad::kFailed;  // no status word: not an answer
  if (r == 0) {
    // The word is little-endian and signed: 05 00 reads as 5, FF FF as -1. It is written only when
    // the command worked and the reply holds at least two bytes.
    if (status) *status = int16_t(foundation::readLE16(reply.data()));
    // Callers get the data without the status word, so offsets in the methods below start at the
    // byte after it. A reply of exactly two bytes yields empty data.
    if (data) data->assign(reply.begin() + long(kStatusBytes), reply.end());
  }
  // Replies can hold card data, so the local copy is wiped on every outcome.
  foundation::secureClear(reply);
  return r;
}

int PPad::emvInit(int16_t* status) {
  const auto held = foundation::CallerHold::of(this);
  const int r = emvStep(status, {0x01});
  // The return code alone sets the flag; judging the status word is left to the caller.
  if (r == 0) d_->emvInitDone = true;
  return r;
}

int PPad::emvDone(int16_t* status) {
  const auto held = foundation::CallerHold::of(this);
  // Cleared before sending, so even if the command fails the next step initialises the kernel
  // again.
  d_->emvInitDone = false;
  return emvStep(status, {0x02});
}

int PPad::emvGetInfo(int16_t* status, std::array<uint8_t, 16>* info) {
  const auto held = foundation::CallerHold::of(this);
  Bytes data;
  const int r = emvStep(status, {0x03}, &data);
  if (r == 0 && info) {
    info->fill(0);
    // At most 15 bytes are copied into the 16, so the last one stays zero and the result can be
    // read as a terminated string.
    std::copy_n(data.begin(), std::min<size_t>(data.size(), 15), info->begin());
  }
  return r;
}

int PPad::emvATRValidation(int16_t* status, bool warmReset, const Bytes& atr) {
  const auto held = foundation::CallerHold::of(this);
  if (atr.empty()) return kEmvInvalid;
  return emvStep(status, withArgs({0x04, uint8_t(warmReset ? 1 : 0)}, atr));
}

int PPad::emvLoadAppList(int16_t* status, int selectionMethod, bool includeBlockedAIDs,
                         const PPadEMVApplication* apps, int count) {
  const auto held = foundation::CallerHold::of(this);
  // The count travels in one byte, hence the limit of 255. A null list is accepted only when there
  // is nothing to read from it.
  if (selectionMethod < 0 || selectionMethod > 1 || count > 255 || (count > 0 && !apps)) return kEmvInvalid;
  // A negative count is sent as 0, and the loop below then adds no entries.
  Bytes request = {0x05, uint8_t(selectionMethod), uint8_t(includeBlockedAIDs ? 1 : 0), uint8_t(std::max(count, 0))};
  for (int i = 0; i < count; ++i) {
    const auto& a = apps[i];
    // One bad entry refuses the whole list, since nothing has been sent yet. The bound also keeps
    // the insert below inside the aid array.
    if (a.aidLength < 0 || a.aidLength > int(a.aid.size())) return kEmvInvalid;
    request.push_back(uint8_t(a.aidLength));
    request.insert(request.end(), a.aid.begin(), a.aid.begin() + a.aidLength);
    request.push_back(uint8_t(a.matchCriteria));
    // A label with no zero byte is cut to one less than its array, so the read stays in bounds.
    // The terminator is then added by hand: a 7-byte AID with the label "TEST" takes 1 + 7 + 1 + 4
    // + 1 = 14 bytes.
    const size_t labelLength = strnlen(a.label.data(), a.label.size() - 1);
    request.insert(request.end(), a.label.begin(), a.label.begin() + long(labelLength));
    request.push_back(0);
  }
  return emvStep(status, request);
}

int PPad::emvGetCommonAppList(int16_t* status, bool* confirmationRequired, PPadEMVApplication* apps, int* count) {
  const auto held = foundation::CallerHold::of(this);
  if (!count) return kEmvInvalid;
  Bytes reply;
  int16_t word = 0;
  // The status goes into a local first, because emvStep may store the word of an automatic init
  // there even if this step then fails. The caller's status changes only on success.
  const int r = emvStep(&word, {0x06}, &reply);
  if (r != 0) return r;
  if (status) *status = word;
  // `reply` starts after the status word: [confirmation][count][entries].
  if (reply.size() < 1) {
    *count = 0;
    // A reply with only a status word counts as an empty list, not as an error.
    return 0;
  }
  if (confirmationRequired) *confirmationRequired = reply[0] != 0;
  const int listed = reply.size() >= 2 ? reply[1] : 0;
  // On entry *count is the room in apps, on return the number of entries filled. With room for 10
  // and 3 listed, at most 3 are read; with a null apps the loop does not run and the count becomes
  // 0.
  const int wanted = std::min(*count, listed);
  int filled = 0;
  size_t i = 2;
  for (; filled < wanted && apps; ++filled) {
    if (i >= reply.size()) break;
    PPadEMVApplication a;
    const size_t aidLength = reply[i++];
    // The extra 1 is the label length byte, which must also be there: a 7-byte AID needs 8 more
    // bytes. A truncated or oversized entry ends the list, and the entries before it are kept.
    if (aidLength > a.aid.size() || reply.size() - i < aidLength + 1) break;
    std::copy_n(reply.begin() + long(i), aidLength, a.aid.begin());
    a.aidLength = int32_t(aidLength);
    i += aidLength;
    size_t labelLength = reply[i++];
    size_t next;
    if (labelLength == 0) {  // text up to its zero byte
      const auto end = std::find(reply.begin() + long(i), reply.end(), 0);
      labelLength = size_t(end - (reply.begin() + long(i)));
      next = i;  // the next entry starts right after the label length byte
    } else {
      if (reply.size() - i < labelLength) break;
      next = i + labelLength;
    }
    std::copy_n(reply.begin() + long(i), std::min(labelLength, a.label.size() - 1), a.label.begin());
    // Entries in the reply carry no match criteria, so each gets the fixed value 1.
    a.matchCriteria = 1;
    apps[filled] = a;
    i = next;
  }
  *count = filled;
  return 0;
}

int PPad::emvInitialAppProcessing(int16_t* status, const Bytes& aid) {
  const auto held = foundation::CallerHold::of(this);
  if (aid.empty()) return kEmvInvalid;
  return emvStep(status, withArgs({0x07}, aid));
}

int PPad::emvReadAppData(int16_t* status, const std::vector<int>& tags) {
  const auto held = foundation::CallerHold::of(this);
  Bytes request = {0x08, 0x00};
  // Each tag takes two bytes, low byte first, as in tagged. An empty list sends just the two
  // leading bytes.
  for (int tag : tags) foundation::appendLE16(request, uint16_t(tag));
  return emvStep(status, request);
}

int PPad::emvAuthentication(int16_t* status, bool checkAmount) {
  const auto held = foundation::CallerHold::of(this);
  return emvStep(status, {0x09, uint8_t(checkAmount ? 1 : 0)});
}
int PPad::emvProcessRestrictions(int16_t* status) {
  const auto held = foundation::CallerHold::of(this);
  return emvStep(status, {0x0A});
}
int PPad::emvTerminalRisk(int16_t* status, bool forceProcessing) {
  const auto held = foundation::CallerHold::of(this);
  return emvStep(status, {0x0B, uint8_t(forceProcessing ? 1 : 0)});
}
int PPad::emvGetAuthenticationMethod(int16_t* status) {
  const auto held = foundation::CallerHold::of(this);
  return emvStep(status, {0x0C});
}

int PPad::emvSetAuthenticationResult(int16_t* status, int result) {
  const auto held = foundation::CallerHold::of(this);
  if (result < 1 || result > 5) return kEmvInvalid;
  return emvStep(status, {0x0D, uint8_t(result)});
}

int PPad::emvVerifyPinOffline(int16_t* status) {
  const auto held = foundation::CallerHold::of(this);
  return emvStep(status, {0x0E});
}

int PPad::emvGenerateCertificate(int16_t* status, int type, int risk) {
  const auto held = foundation::CallerHold::of(this);
  if (type < 0 || type > 2 || risk < 1 || risk > 2) return kEmvInvalid;
  return emvStep(status, {0x0F, uint8_t(type), uint8_t(risk)});
}

int PPad::emvMakeTransactionDecision(int16_t* status) {
  const auto held = foundation::CallerHold::of(this);
  return emvStep(status, {0x10});
}
int PPad::emvMakeDefaultDecision(int16_t* status) {
  const auto held = foundation::CallerHold::of(this);
  return emvStep(status, {0x11});
}
int PPad::emvAuthenticateIssuer(int16_t* status) {
  const auto held = foundation::CallerHold::of(this);
  return emvStep(status, {0x12});
}

int PPad::emvScriptProcessing(int16_t* status, int type) {
  const auto held = foundation::CallerHold::of(this);
  // These are the EMV tags of the two issuer script templates: 0x71 is processed before the final
  // cryptogram request and 0x72 after it.
  if (type != 0x71 && type != 0x72) return kEmvInvalid;
  return emvStep(status, {0x13, uint8_t(type)});
}

int PPad::emvUpdateTVR(int16_t* status, int byte, int bit, int value) {
  const auto held = foundation::CallerHold::of(this);
  // The value is the new state of the bit, so only 0 and 1 make sense. Byte 5, bit 8 is the last
  // position accepted; byte 6 is refused.
  if (!bitInRange(byte, 5, bit) || value < 0 || value > 1) return kEmvInvalid;
  return emvStep(status, {0x14, uint8_t(byte), uint8_t(bit), uint8_t(value)});
}

int PPad::emvUpdateTSI(int16_t* status, int byte, int bit, int value) {
  const auto held = foundation::CallerHold::of(this);
  if (!bitInRange(byte, 2, bit) || value < 0 || value > 1) return kEmvInvalid;
  return emvStep(status, {0x15, uint8_t(byte), uint8_t(bit), uint8_t(value)});
}

int PPad::emvCheckTVR(int16_t* status, int byte, int bit) {
  const auto held = foundation::CallerHold::of(this);
  if (!bitInRange(byte, 5, bit)) return kEmvInvalid;
  return emvStep(status, {0x16, uint8_t(byte), uint8_t(bit)});
}

int PPad::emvCheckTSI(int16_t* status, int byte, int bit) {
  const auto held = foundation::CallerHold::of(this);
  if (!bitInRange(byte, 2, bit)) return kEmvInvalid;
  return emvStep(status, {0x17, uint8_t(byte), uint8_t(bit)});
}

int PPad::emvLoadClearPublicKey(int16_t* status, const Bytes& RID, int caIndex, int hashMethod, int signatureMethod,
                                const Bytes& modulus, const Bytes& exponent, const Bytes& hashData) {
  const auto held = foundation::CallerHold::of(this);
  // RID is sent without a length byte and must be exactly 5 bytes. Modulus and exponent each have
  // a one-byte length, which limits them to 255.
  if (RID.size() != 5 || modulus.empty() || exponent.empty() || hashData.size() != 20 || modulus.size() > 255 ||
      exponent.size() > 255)
    return kEmvInvalid;
  Bytes request = joined({0x18}, RID);
  request.push_back(uint8_t(caIndex));
  request.push_back(uint8_t(hashMethod));
  request.push_back(uint8_t(signatureMethod));
  // Here each length stands directly before its own field, modulus first, unlike caImportKey,
  // which sends both lengths together and the exponent first.
  request.push_back(uint8_t(modulus.size()));
  request = joined(std::move(request), modulus);
  request.push_back(uint8_t(exponent.size()));
  return emvStep(status, joined(std::move(request), exponent));
}

int PPad::emvRemovePublicKey(int16_t* status, const Bytes& RID, int caIndex) {
  const auto held = foundation::CallerHold::of(this);
  if (RID.size() != 5) return kEmvInvalid;
  Bytes request = joined({0x19}, RID);
  request.push_back(uint8_t(caIndex));
  return emvStep(status, request);
}

int PPad::emvSetDataAsBinary(int16_t* status, int tagID, const Bytes& data) {
  const auto held = foundation::CallerHold::of(this);
  return emvStep(status, joined(tagged(0x1A, tagID), data));
}

int PPad::emvSetDataAsString(int16_t* status, int tagID, const std::string& data) {
  const auto held = foundation::CallerHold::of(this);
  Bytes request = joined(tagged(0x1B, tagID), foundation::bytesOf(data));
  // The text is sent with a closing zero byte and no length.
  request.push_back(0);
  return emvStep(status, request);
}

int PPad::emvGetDataAsBinary(int16_t* status, int tagID, Bytes* data) {
  const auto held = foundation::CallerHold::of(this);
  return emvStep(status, tagged(0x1C, tagID), data);
}

int PPad::emvGetDataAsString(int16_t* status, int tagID, std::string* data) {
  const auto held = foundation::CallerHold::of(this);
  Bytes reply;
  const int r = emvStep(status, tagged(0x1D, tagID), &reply);
  // Text ends at the first zero byte, or at the end of the reply if there is none, so the search
  // cannot run past the data.
  if (r == 0 && data) data->assign(reply.begin(), std::find(reply.begin(), reply.end(), 0));
  return r;
}

int PPad::emvGetDataDetails(int16_t* status, int tagID, int* tagType, int* maxLen, int* currentLen) {
  const auto held = foundation::CallerHold::of(this);
  Bytes reply;
  int16_t word = 0;
  int r = emvStep(&word, tagged(0x1E, tagID), &reply);
  // The last field read is the two bytes at offset 4, so six bytes are the minimum. All outputs,
  // status included, are left alone if the reply is shorter.
  if (r == 0 && reply.size() < 6) r = ppad::kFailed;
  if (r != 0) return r;
  if (status) *status = word;
  if (tagType) *tagType = reply[0];
  // For the data 02 00 0C 00 06 00 the type is 2, the maximum length 12 and the current length 6.
  // The byte at offset 1 is not used.
  if (maxLen) *maxLen = foundation::readLE16(reply.data() + 2);
  if (currentLen) *currentLen = foundation::readLE16(reply.data() + 4);
  return 0;
}

int PPad::emvSetBypassMode(int16_t* status, int mode) {
  const auto held = foundation::CallerHold::of(this);
  return emvStep(status, {0x1F, uint8_t(mode)});
}

int PPad::emvSetTags(int16_t* status, const Bytes& tlv) {
  const auto held = foundation::CallerHold::of(this);
  return emvStep(status, withArgs({0x80}, tlv));
}

int PPad::emvGetTags(int16_t* status, const Bytes& tagList, Bytes* resultData) {
  const auto held = foundation::CallerHold::of(this);
  return emvStep(status, withArgs({0x81}, tagList), resultData);
}

int PPad::emvGetTagsEncrypted(int16_t* status, int keyID, uint32_t uniqueID, const Bytes& tagList,
                              Bytes* resultData) {
  const auto held = foundation::CallerHold::of(this);
  Bytes request = {0x82, uint8_t(keyID)};
  // The unique ID is little-endian, so 0x01020304 goes out as 04 03 02 01, directly ahead of the
  // tag list.
  foundation::appendLE32(request, uniqueID);
  return emvStep(status, joined(std::move(request), tagList), resultData);
}

}  // namespace kestra
