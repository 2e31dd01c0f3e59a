// Configuration of the barcode engine inside the sleeve, by engine family: the init data
// the sleeve replays to the engine (command 35), parameter strings written to Opticon and
// Honeywell engines, and the packet protocols of the Code and Newland engines, all through
// the engine pass-through (PellanPassThrough.cpp).

#include <cctype>

#include "sdk/foundation/KXErrors.h"
#include "sdk/sleeve/Pellan.h"
#include "sdk/sleeve/PellanImpl.h"

namespace kestra {

namespace {
// These are the values that feature(1) is compared with, so a call meant for another engine family
// is refused by engineIs or by codeCommand.
constexpr int kEngineOpticon = 1, kEngineCode = 2, kEngineNewland = 3, kEngineIntermec = 4,
              kEngineZebra = 5, kEngineHoneywell = 7;
constexpr uint8_t kCmdEngineInitData = 35;
constexpr uint8_t kESC = 0x1B, kCR = 0x0D;
// How long init data is sent again while the sleeve fails or reports itself busy.
constexpr std::chrono::seconds kInitDataRetryTime{3};
// Seconds that codeCommand allows for the engine's answer when one is wanted.
constexpr double kCodeAnswerTimeout = 2.0;
// Seconds given to each of the two reads in barcodeOpticonGetIdent, the echo and the answer, so it
// counts twice when the engine is silent.
constexpr double kOpticonIdentTimeout = 1.0;

// The loop variable is unsigned because a byte such as 0xE9 in a signed char would be negative and
// pass the comparison. An empty string passes.
bool isAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c > 0x7F) return false;
  return true;
}

// The text kept is the half-open range from a to b; for a string of blanks a reaches b and the
// result is empty. The casts are needed because std::isspace is undefined for negative values.
std::string trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}
}  // namespace

// ---- Init data (command 35) -------------------------------------------------------------------

namespace {

// Gate for the init data calls. On a mismatch the caller gets kErrorUnsupported with the family's
// own text, and nothing has been sent to the sleeve.
bool engineIs(Pellan::Impl& d, int kind, const char* text, Error* error) {
  if (d.feature(1) == kind) return true;
  return pellanFail(error, kErrorUnsupported, text);
}

// Sends the init data again after 0.1 s while it fails (with -5 only, when `busyOnly`),
// for at most 3 s since the first try; the last error stands.
bool sendInitDataRetrying(Pellan::Impl& d, const Bytes& data, bool busyOnly, Error* error) {
  // Read once, before the first try, so the limit also covers the time the commands themselves
  // take.
  const auto start = foundation::Clock::current().now();
  for (;;) {
    // A new Error for each try, so the code tested below can't be left over from an earlier one.
    Error e;
    if (d.command(0, kCmdEngineInitData, data, &e)) {
      // Clears whatever the caller's Error held, since a success after busy answers must not look
      // like a failure.
      if (error) *error = Error();
      return true;
    }
    if (busyOnly && e.code != kErrorBusy) return foundation::fail(error, e);
    // Tested after a failed try and before the pause, so at least one try is made and a last one
    // may start slightly after the limit: a failure at 2.95 s still pauses and tries again at
    // about 3.05 s.
    if (foundation::Clock::current().now() - start >= kInitDataRetryTime) return foundation::fail(error, e);
    pellanPause(Pellan::kBusyPause);
  }
}

// Shared by the Intermec, Zebra and Honeywell getters. Both a wrong family and a failed read give
// nullopt; the Error tells them apart.
std::optional<Bytes> readInitData(Pellan& p, Pellan::Impl& d, int kind, const char* text, Error* error) {
  if (!engineIs(d, kind, text, error)) return std::nullopt;
  return p._barcodeEngineGetInitData(error);
}

}  // namespace

bool Pellan::barcodeOpticonSetInitString(const std::string& text, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!engineIs(*d_, kEngineOpticon, "Opticon barcode engine not found", error)) return false;
  // 255 bytes is the longest text taken; 256 is refused before anything is sent.
  if (!isAscii(text) || text.size() > 255) return false;
  return _barcodeEngineSetInitData(foundation::bytesOf(text), error);
}

bool Pellan::barcodeIntermecSetInitData(const Bytes& data, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!engineIs(*d_, kEngineIntermec, "Intermec barcode engine not found", error)) return false;
  return _barcodeEngineSetInitData(data, error);
}

std::optional<Bytes> Pellan::barcodeIntermecGetInitData(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return readInitData(*this, *d_, kEngineIntermec, "Intermec barcode engine not found", error);
}

bool Pellan::barcodeZebraSetInitData(const Bytes& data, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!engineIs(*d_, kEngineZebra, "Motorola barcode engine not found", error)) return false;
  // Only a busy sleeve is asked again; another error returns at once. Three busy answers followed
  // by a success make four sends.
  return sendInitDataRetrying(*d_, data, true, error);
}

std::optional<Bytes> Pellan::barcodeZebraGetInitData(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return readInitData(*this, *d_, kEngineZebra, "Motorola barcode engine not found", error);
}

bool Pellan::barcodeHoneywellSetInitString(const Bytes& data, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!engineIs(*d_, kEngineHoneywell, "Honeywell barcode engine not found", error)) return false;
  return sendInitDataRetrying(*d_, data, true, error);
}

std::optional<Bytes> Pellan::barcodeHoneywellGetInitData(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return readInitData(*this, *d_, kEngineHoneywell, "Honeywell barcode engine not found", error);
}

bool Pellan::barcodeNewlandSetInitString(const std::string& text, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!engineIs(*d_, kEngineNewland, "Newland barcode engine not found", error)) return false;
  // The limit here is 511 bytes, not the 255 of the Opticon string.
  if (!isAscii(text) || text.size() > 511) return false;
  // With busyOnly false every kind of failure is tried again, so a lasting refusal takes about 3 s
  // to reach the caller.
  return sendInitDataRetrying(*d_, foundation::bytesOf(text), false, error);
}

// ---- Opticon and Honeywell parameters --------------------------------------------------------

bool Pellan::barcodeOpticonSetParams(const std::string& params, bool saveToFlash, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // There is no engine family check here, as barcodeHoneywelSetParam comes through this method
  // too.
  if (params.empty()) return pellanFail(error, kErrorInvalidParameter, "Invalid argument passed");
  // Puts the parameters between ESC and CR: "C01" goes out as 1B 43 30 31 0D. Callers pass the
  // text without either byte.
  if (!barcodeEngineWrite(std::string(1, char(kESC)) + params + char(kCR), error)) return false;
  // The save is a second write, made only once the parameters have gone out. If it fails the
  // method returns false although the parameters were already sent.
  if (saveToFlash && !barcodeEngineWrite(std::string{char(kESC), 'Z', '2', char(kCR)}, error)) return false;
  return true;
}

bool Pellan::barcodeHoneywelSetParam(const std::string& params, bool saveToFlash, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // This call takes a hold on the same object again, as do other methods here that call each
  // other, so the hold has to nest.
  return barcodeOpticonSetParams(params, saveToFlash, error);
}

std::optional<std::string> Pellan::barcodeOpticonGetIdent(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!barcodeEngineWrite(std::string{char(kESC), 'Z', '1', char(kCR)}, error)) return std::nullopt;
  barcodeEngineRead(0, kOpticonIdentTimeout, nullptr);  // the echo of the request
  // The echo has to be taken off first or it would be returned as the identification. Only this
  // second read reports its error and decides the result.
  auto ident = barcodeEngineRead(0, kOpticonIdentTimeout, error);
  if (!ident) return std::nullopt;
  return trimmed(std::string(ident->begin(), ident->end()));
}

// ---- Newland ----------------------------------------------------------------------------------

std::optional<Bytes> Pellan::barcodeNewlandQuery(const Bytes& query, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  setBarReadLen(0);
  const Bytes packet = pellan::newlandQueryPacket(query);
  barcodeEngineWrite(packet.data(), int(packet.size()), nullptr);
  // The packet reader gets barcodeEngineRead as a callback and picks the length, timeout and stop
  // value of each read itself.
  return pellan::readNewlandQueryAnswer(
      [this](int length, double timeout, int stop, Error* e) { return barcodeEngineRead(length, timeout, stop, e); },
      error);
}

std::optional<std::string> Pellan::newlandSendCommand(const std::string& command, bool response,
                                                      Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (command.size() > pellan::kNewlandMaxCommand) {
    pellanFail(error, kErrorInvalidParameter, "Invalid argument passed");
    return std::nullopt;
  }
  const Bytes frame = pellan::newlandCommandFrame(command);
  if (!barcodeEngineWrite(frame.data(), int(frame.size()), error)) return std::nullopt;
  // An empty string means the frame was written, nullopt that it was not. The engine's answer is
  // left unread, so a caller must take it off before the next exchange.
  if (!response) return std::string();
  return pellan::readNewlandCommandAnswer(
      [this](int length, double timeout, int stop, Error* e) { return barcodeEngineRead(length, timeout, stop, e); },
      error);
}

bool Pellan::newlandSendCommandAck(const std::string& command, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  auto answer = newlandSendCommand(command, true, error);
  // Only the exact answer "0" counts; another answer and a failed exchange both give false.
  return answer && *answer == "0";
}

// ---- Code ---------------------------------------------------------------------------------------

std::optional<std::string> Pellan::codeCommand(char command, const Bytes& data, bool needResponse,
                                               Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // Reports kErrorInvalidParameter for a wrong family, where engineIs gives kErrorUnsupported.
  if (d_->feature(1) != kEngineCode) {
    pellanFail(error, kErrorInvalidParameter, "Unsupported barcode engine type");
    return std::nullopt;
  }
  // The version is held as major times 1000 plus minor: 2.62 is 2062 and passes, 2.61 is 2061 and
  // is refused before a write.
  if (d_->fwVer < 2062) {
    pellanFail(error, kErrorInvalidParameter, "Direct access to code engine requires firmware 2.62 or later");
    return std::nullopt;
  }
  if (data.size() > pellan::kCodeMaxData) {
    pellanFail(error, kErrorInvalidParameter, "Invalid argument passed");
    return std::nullopt;
  }
  const Bytes packet = pellan::codePacket(command, data.data(), data.size());
  if (!barcodeEngineWrite(packet.data(), int(packet.size()), error)) return std::nullopt;
  if (!needResponse) return std::string();
  return codeReadResponseWithTimeout(kCodeAnswerTimeout, error);
}

std::optional<std::string> Pellan::codeCommand(char command, std::string_view text, bool needResponse,
                                               Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // The conversion to Bytes selects the other overload, which holds all the checks; passing the
  // text on unchanged would call this one again.
  return codeCommand(command, Bytes(text.begin(), text.end()), needResponse, error);
}

std::optional<std::string> Pellan::codeReadResponseWithTimeout(double seconds, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  auto answer = pellan::readCodeAnswer(
      [this](int length, double timeout, int stop, Error* e) { return barcodeEngineRead(length, timeout, stop, e); },
      seconds, error);
  if (!answer) return std::nullopt;
  // Confirms with the answer's own sequence number, and only after it was read successfully. A
  // failed confirmation is ignored because the answer is already in hand.
  if (d_->codeConfirm) codeSendY(answer->sequence, nullptr);
  return answer->text;
}

bool Pellan::codeSendY(int sequence, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // Only the low 8 bits travel: 0x101 is sent as 01.
  const uint8_t seq = uint8_t(sequence);
  const Bytes packet = pellan::codePacket('Y', &seq, 1);
  return barcodeEngineWrite(packet.data(), int(packet.size()), error);
}

bool Pellan::barcodeCodeGetParam(int param, uint64_t* value, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // The number goes as at least two hex digits: 0x1F becomes "(1f)" and 0x1E7 becomes "(1e7)".
  auto answer = codeCommand('G', pellanFormat("(%02x)", param), true, error);
  if (!answer) return false;
  // An answer did arrive here but holds no value that can be parsed, which is how a refusal by the
  // engine shows.
  if (!pellan::parseCodeParamAnswer(*answer, value))
    return pellanFail(error, kErrorCommandFailed, "Command returned an error");
  return true;
}

bool Pellan::barcodeCodeSetParam(int param, uint64_t value, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // Parameter 0x08 with value 0x100000006 becomes "(08)6", as the cast keeps the low 32 bits. True
  // means only that the packet was written; the engine's answer is still to be read.
  return codeCommand('P', pellanFormat("(%02x)%x", param, unsigned(uint32_t(value))), false, error).has_value();
}

std::optional<pellan::EngineInformation> Pellan::barcodeCodeGetInformation(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  auto answer = codeCommand('I', Bytes(), true, error);
  if (!answer) return std::nullopt;
  return pellan::parseCodeInformation(*answer, error);
}

}  // namespace kestra
