// Feeds arbitrary bytes as the answers of an accessory to the agent's device readers: every
// query of `VexaPluginDevice` answers from the input (texts of any bytes, numbers of any
// size, missing answers, failures and exceptions), and every device family's member reads
// its details and field records from it. Reading must give a record of texts whatever the
// device answered (a query that throws stops the reading, it does not escape), never crash
// nor read outside what the device gave.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "sdk/agent/VexaDevicePlugin.h"
#include "sdk/agent/VexaLocator.h"

namespace agent_device_readers {

using foundation::Bytes;

// The device's answers, taken one after the other from the input; once it runs out, every
// query answers nothing.
class Answers {
 public:
  // Keeps a pointer into the caller's buffer rather than a copy, so the buffer must outlive this
  // object.
  Answers(const uint8_t* data, size_t size) : data_(data), left_(size) {}
  uint8_t byte() {
    // Past the end each byte reads as 0, which `outcome` takes as an answer and `bytes` as length
    // 0. An exhausted input therefore yields empty texts and zero numbers, and no loop here can
    // run on.
    if (left_ == 0) return 0;
    --left_;
    return *data_++;
  }
  int number() {
    int32_t v = 0;
    // Big-endian, shifted as unsigned so that a set top bit is no signed overflow: FF FF FF FE
    // gives -2. A short input fills the low bytes with zeros, so a lone last 01 gives 16777216.
    for (int i = 0; i < 4; ++i) v = int32_t(uint32_t(v) << 8 | byte());
    return v;
  }
  Bytes bytes() {
    // `std::min` takes `left_` by reference, so it compares the count after `byte` has taken the
    // length byte off. With 05 41 42 left, n is min(5, 2) = 2; a count copied earlier could be 3
    // and reach past the end.
    const size_t n = std::min<size_t>(byte(), left_);
    Bytes out(data_, data_ + n);
    data_ += n;
    left_ -= n;
    return out;
  }
  std::string text() {
    Bytes b = bytes();
    return std::string(b.begin(), b.end());
  }
  // How a query ends: 0 an answer, 1 none (false), 2 an exception.
  int outcome() {
    const uint8_t b = byte();
    // Must come before the next test, since 15 % 8 is also 7. Of 16 residues, 15 throws, 7 returns
    // 1 and the other 14 return 0; callers only ever see 0 or 1.
    if (b % 16 == 15) throw std::runtime_error("device gone");
    return b % 8 == 7 ? 1 : 0;
  }

 private:
  const uint8_t* data_;
  size_t left_;
};

// Every override draws from the one shared `Answers`, so a byte's meaning depends on the order in
// which the member asks its questions. Changing how many bytes one override takes shifts every
// later answer and changes what saved inputs exercise.
class FuzzDevice final : public kestra::VexaPluginDevice {
 public:
  explicit FuzzDevice(Answers& a) : a_(a) {}
  // Skips `outcome`, so this query never throws: one byte gives 0 for 7, 15, 23 and so on, and 2
  // otherwise.
  int connstate() override { return a_.byte() % 8 == 7 ? 0 : 2; }
  std::optional<std::string> sdkVersionString() override { return text(); }
  std::optional<std::string> serialNumber() override { return text(); }
  std::optional<std::string> deviceName() override { return text(); }
  std::optional<std::string> deviceModel() override { return text(); }
  std::optional<std::string> firmwareRevision() override { return text(); }
  std::optional<std::string> hardwareRevision() override { return text(); }
  std::shared_ptr<kestra::KXBatteryInfo> getBatteryInfo() override {
    if (a_.outcome()) return nullptr;
    auto info = std::make_shared<kestra::KXBatteryInfo>();
    int32_t bits = a_.number();
    std::memcpy(&info->voltage, &bits, sizeof bits);  // any float, NaN and infinity included
    info->capacity = a_.number();
    info->health = a_.number();
    info->maximumCapacity = a_.number();
    info->charging = a_.byte() & 1;
    info->batteryChipType = a_.number();
    return info;
  }
  bool getUSBChargeCurrent(int* v) override { return number(v); }
  bool getCharging(bool* v) override { return flag(v); }
  bool getPassThroughSync(bool* v) override { return flag(v); }
  bool barcodeGetScanMode(int* v) override { return number(v); }
  // A drawn number can itself be -1, so the caller cannot tell that from a missing answer.
  int getSupportedFeature(int) override { return a_.outcome() ? -1 : a_.number(); }
  std::optional<kestra::EMSRDeviceInfo> emsrGetDeviceInfo() override {
    if (a_.outcome()) return std::nullopt;
    kestra::EMSRDeviceInfo info;
    info.ident = a_.text();
    info.serialNumber = a_.bytes();
    info.serialNumberString = a_.text();
    info.firmwareVersion = a_.number();
    info.firmwareVersionString = a_.text();
    info.securityVersion = a_.number();
    info.securityVersionString = a_.text();
    return info;
  }
  bool emsrIsTampered(bool* v) override { return flag(v); }
  std::optional<kestra::EMSRKeysInfo> emsrGetKeysInfo() override {
    if (a_.outcome()) return std::nullopt;
    kestra::EMSRKeysInfo info;
    // The count is drawn once, before the keys: 0 to 11 of them, so 23 gives 11.
    for (int n = a_.byte() % 12; n > 0; --n) {
      kestra::EMSRKey key;
      key.keyID = a_.number();
      key.keyVersion = a_.number();
      if (a_.byte() & 1) key.dukptKSN = a_.bytes();
      key.keyName = a_.text();
      info.keys.push_back(std::move(key));
    }
    info.tampered = a_.byte() & 1;
    return info;
  }
  bool getAutoOffWhenIdle(double* v) override {
    if (a_.outcome()) return false;
    // Each half goes through `uint32_t` first; a negative low half would otherwise widen with ones
    // and overwrite the high half.
    int64_t bits = int64_t(uint64_t(uint32_t(a_.number())) << 32 | uint32_t(a_.number()));
    std::memcpy(v, &bits, sizeof bits);
    return true;
  }
  std::optional<std::string> barcodeZebraGetVersion() override { return text(); }
  std::optional<Bytes> barcodeIntermecQuery(const Bytes&) override { return bytes(); }
  std::optional<Bytes> barcodeNewlandQuery(const Bytes&) override { return bytes(); }
  std::optional<std::string> barcodeOpticonGetIdent() override { return text(); }
  std::optional<std::string> barcodeCodeGetInformation() override { return text(); }
  bool getKioskMode(bool* v) override { return flag(v); }
  bool uiIsSpeakerAutoControlEnabled(bool* v) override { return flag(v); }
  bool uiIsSpeakerButtonEnabled(bool* v) override { return flag(v); }
  bool uiIsSpeakerEnabled(bool* v) override { return flag(v); }
  std::optional<std::string> btGetFirmwareVersion(foundation::Error*) override { return text(); }
  std::optional<kestra::KXKeyInfo> ppadGetKeyInfo(int position, foundation::Error*) override {
    if (a_.outcome()) return std::nullopt;
    kestra::KXKeyInfo info;
    // Echoes the position asked for instead of drawing one, so it costs no input.
    info.position = position;
    info.checkValue = a_.bytes();
    if (a_.byte() & 1) info.ksn = a_.bytes();
    info.type = a_.number();
    info.usage = a_.text();
    info.mode = int8_t(a_.byte());
    info.version = a_.number();
    return info;
  }
  std::optional<Bytes> ppadGetDUKPTKeyKSN(int, foundation::Error*) override { return bytes(); }

 private:
  // The outcome byte comes before the content: 00 02 41 42 gives "AB", while 07 gives no text and
  // takes nothing more.
  std::optional<std::string> text() { return a_.outcome() ? std::nullopt : std::optional(a_.text()); }
  std::optional<Bytes> bytes() { return a_.outcome() ? std::nullopt : std::optional(a_.bytes()); }
  bool number(int* v) {
    // On a missing answer `*v` stays untouched, so a reader that ignores the result sees its own
    // initial value.
    if (a_.outcome()) return false;
    *v = a_.number();
    return true;
  }
  bool flag(bool* v) {
    if (a_.outcome()) return false;
    *v = a_.byte() & 1;
    return true;
  }
  Answers& a_;
};

// No location service: the details' position is the placeholder, read without a file.
kestra::VexaLocator& locator() {
  // One instance serves all runs and is never deleted, so no destructor runs at exit.
  static kestra::VexaLocator* l = new kestra::VexaLocator(nullptr);
  return *l;
}

template <class Member>
void readWith(Answers& answers) {
  // A new member for each input keeps one run's device and readings out of the next.
  Member member(&locator());
  member.setKxDevice(std::make_shared<FuzzDevice>(answers));
  // Nothing here catches, so an exception from `outcome` that the member lets through ends the run
  // as a crash.
  const nlohmann::json details = member.getKXDeviceDetails();
  if (!details.is_object()) std::abort();
  // Booleans, arrays and nested objects abort, so a flag the device answers must reach the details
  // in another form.
  for (const auto& [key, value] : details.items())
    if (!value.is_string() && !value.is_null() && !value.is_number()) std::abort();
  (void)details.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  (void)member.getKXDeviceFields();
}

}  // namespace agent_device_readers

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  agent_device_readers::Answers answers(data, size);
  // The first byte picks the family and is used up, so the device's answers start at the second.
  // 11 gives 5, the default; an empty input reads 0 and takes the first case.
  switch (answers.byte() % 6) {
    case 0: agent_device_readers::readWith<kestra::VexaPellanProDevice>(answers); break;
    case 1: agent_device_readers::readWith<kestra::VexaKestraTabDevice>(answers); break;
    case 2: agent_device_readers::readWith<kestra::VexaZizoriDDevice>(answers); break;
    case 3: agent_device_readers::readWith<kestra::VexaSkyrigDevice>(answers); break;
    case 4: agent_device_readers::readWith<kestra::VexaVKPPrinterDevice>(answers); break;
    default: agent_device_readers::readWith<kestra::VexaToravelDevice>(answers); break;
  }
  return 0;
}
