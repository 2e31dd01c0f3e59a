// DUKPT keys, certificate-authority keys with the issuer and card keys taken from
// certificates, RSA verification, and the RSA public key for encrypted card data.
#include <algorithm>

#include "sdk/foundation/KXErrors.h"
#include "sdk/pinpad/PPad.h"
#include "sdk/pinpad/PPadImpl.h"
#include "sdk/pinpad/PPadKeys.h"

namespace kestra {

namespace {

// These methods turn key-handling calls into single pinpad commands: each checks what it can,
// packs the arguments behind a subcommand byte and returns the result of the command. No key is
// kept here, so the pinpad holds all state that links one call to the next. That makes the order
// of calls matter for certificates: under EMV a certificate authority key opens the issuer
// certificate, and the issuer key taken from it opens the card certificate. Replies reach the
// caller's output only through an optional pointer.
constexpr int kInvalid = ppad::kInvalidParameter;
// loadRSAKeyDER reports an unreadable key with this SDK-wide constant, while the other argument
// checks here return kInvalid.
constexpr int kInvalidArgument = kErrorInvalidParameter;
constexpr size_t kKsnLength = 10;
// Must stay equal to the array size in caGetKeysData, which uses it as the bound of its copy; a
// larger value would write past the table.
constexpr size_t kCATableLength = 232;

// Field lengths travel as one byte. A field longer than 255 bytes would go out with a length
// that names only its low byte, and the pinpad would read another field than the one given:
// every command here refuses it with 3 (an argument the command cannot carry), before the
// lock and before anything is sent, rather than send it cut.
bool byteLength(const Bytes& b) { return b.size() <= 255; }

// The certificate request shared by the issuer and card keys.
Bytes certificateRequest(uint8_t sub, int number, const Bytes& exponent, const Bytes& remainder,
                         const Bytes& certificate) {
  // All three lengths go ahead of all three fields, so the fields can be split without separators.
  // With an exponent of 3 bytes, a remainder of 36 and a certificate of 144, the lengths are 03 24
  // 90 and 183 bytes follow. Callers must have checked each field with byteLength.
  Bytes request = {sub, uint8_t(number), uint8_t(exponent.size()), uint8_t(remainder.size()),
                   uint8_t(certificate.size())};
  return joined(joined(joined(std::move(request), exponent), remainder), certificate);
}

}  // namespace

int PPad::cryptoDUKPTInitialKey(int keyType, int keyID, const Bytes& inData) {
  const auto held = foundation::CallerHold::of(this);
  if (inData.empty()) return kInvalid;
  // The key ID goes out before the key type, the reverse of the parameter order.
  Bytes request = withArgs({0x0B, uint8_t(keyID), uint8_t(keyType)}, inData);
  const int r = d_->command(ppad::kGroupCrypto, request, nullptr, true);
  // The request holds a copy of the key data, so it is wiped on success and failure alike. The
  // caller still owns inData and its clearing.
  foundation::secureClear(request);
  return r;
}

int PPad::caImportKey(int number, const Bytes& RIDI, const Bytes& modulus, const Bytes& exponent) {
  const auto held = foundation::CallerHold::of(this);
  // RIDI is sent without a length byte, so any size other than 6 would shift every field after it.
  if (RIDI.size() != 6 || !byteLength(modulus) || !byteLength(exponent)) return kInvalid;
  Bytes request = joined({0x00, uint8_t(number)}, RIDI);
  // Exponent comes before modulus in both the lengths and the data, unlike the parameters. A
  // 3-byte exponent and a 248-byte modulus give the lengths 03 F8, and a request of 2 + 6 + 2 +
  // 251 = 261 bytes.
  request.push_back(uint8_t(exponent.size()));
  request.push_back(uint8_t(modulus.size()));
  request = joined(joined(std::move(request), exponent), modulus);
  return d_->command(ppad::kGroupDukpt, request, nullptr, true);
}

int PPad::caWriteKeysToFlash() {
  const auto held = foundation::CallerHold::of(this);
  // caImportKey does not send this command, so a caller who wants imported keys written must make
  // this call too.
  return d_->command(ppad::kGroupDukpt, {0x01});
}

int PPad::caGetKeysData(std::array<uint8_t, 232>* table) {
  const auto held = foundation::CallerHold::of(this);
  Bytes reply;
  const int r = d_->command(ppad::kGroupDukpt, {0x02}, &reply);
  if (r == 0 && table) {
    // Clearing first means a short reply leaves zeros at the end instead of the caller's old
    // bytes; a reply over 232 bytes is cut. On failure the table is left as it was.
    table->fill(0);
    std::copy_n(reply.begin(), std::min(reply.size(), kCATableLength), table->begin());
  }
  return r;
}

int PPad::caImportIssuerKey(int number, const Bytes& exponent, const Bytes& remainder, const Bytes& certificate,
                            Bytes* extraData) {
  const auto held = foundation::CallerHold::of(this);
  if (!byteLength(exponent) || !byteLength(remainder) || !byteLength(certificate)) return kInvalid;
  return commandInto(*d_, ppad::kGroupDukpt, certificateRequest(0x03, number, exponent, remainder, certificate),
                     extraData);
}

int PPad::caImportICCKey(int type, const Bytes& exponent, const Bytes& remainder, const Bytes& certificate,
                         Bytes* extraData) {
  const auto held = foundation::CallerHold::of(this);
  // The type takes the place that the key number has in the issuer request, and only 0 and 1 are
  // accepted.
  if (type < 0 || type > 1 || !byteLength(exponent) || !byteLength(remainder) || !byteLength(certificate))
    return kInvalid;
  return commandInto(*d_, ppad::kGroupDukpt, certificateRequest(0x04, type, exponent, remainder, certificate),
                     extraData);
}

int PPad::caRSAVerify(int number, const Bytes& inData, Bytes* outData) {
  const auto held = foundation::CallerHold::of(this);
  // The length of inData travels in one byte, so 255 bytes is the most it can carry: 256 would go
  // out as 0.
  if (number < 0 || number > 1 || inData.empty() || !byteLength(inData)) return kInvalid;
  return commandInto(*d_, ppad::kGroupDukpt, withArgs({0x05, uint8_t(number), uint8_t(inData.size())}, inData),
                     outData);
}

int PPad::dukptGenerateKeyOnline(int keyID, Bytes* keySerial) {
  const auto held = foundation::CallerHold::of(this);
  if (keyID < 0 || keyID > 7) return kInvalid;
  return commandInto(*d_, ppad::kGroupDukpt, {0x06, uint8_t(keyID)}, keySerial);
}

int PPad::dukptCalculateMACOnline(const Bytes& first, const Bytes& inData, Bytes* mac) {
  const auto held = foundation::CallerHold::of(this);
  // The first field has a fixed size and no length byte; inData simply runs to the end of the
  // request.
  if (first.size() != 8 || inData.empty()) return kInvalid;
  return commandInto(*d_, ppad::kGroupDukpt, joined(joined({0x07}, first), inData), mac);
}

int PPad::cryptoGetDUKPTKSN(int keyID, Bytes* ksn) {
  const auto held = foundation::CallerHold::of(this);
  Bytes reply;
  const int r = d_->command(ppad::kGroupDukpt, {0x08, uint8_t(keyID)}, &reply);
  // A longer reply is cut and a shorter one is filled up with zero bytes. On failure ksn keeps its
  // old content.
  if (r == 0 && ksn) {
    reply.resize(kKsnLength);  // always the 10 bytes of a key serial number
    *ksn = std::move(reply);
  }
  return r;
}

int PPad::dukptGetCurrentSerialOnline(int keyID, Bytes* keySerial) {
  const auto held = foundation::CallerHold::of(this);
  if (keyID < 0 || keyID > 1) return kInvalid;
  Bytes request = {0x08};
  // Only device type 1 is sent the key number; others get the bare subcommand, though keyID is
  // range-checked for them as well.
  if (d_->deviceType == 1) request.push_back(uint8_t(keyID));
  return commandInto(*d_, ppad::kGroupDukpt, request, keySerial);
}

int PPad::cryptoDUKPTCopyKey(int keyID, int keyVariant) {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(ppad::kGroupDukpt, {0x0A, uint8_t(keyID), uint8_t(keyVariant)});
}

int PPad::loadRSAKeyDER(const Bytes& der, int /*version*/) {
  const auto held = foundation::CallerHold::of(this);
  const auto key = ppad::rsaKeyFromDER(der.data(), der.size());
  // DER that does not parse, empty input included, ends here with nothing sent.
  if (!key) return kInvalidArgument;
  Bytes request = {0x08, 0x00, 0x01, 0x03, 0x00};
  // Modulus first, then exponent, with no length bytes computed for either: the opposite order to
  // caImportKey.
  request.insert(request.end(), key->modulus.begin(), key->modulus.end());
  request.insert(request.end(), key->exponent.begin(), key->exponent.end());
  return d_->command(ppad::kGroupMagnetic, request);
}

}  // namespace kestra
