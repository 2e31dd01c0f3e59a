/*
 * Presents one btModule as an input and an output stream that share it. Opening the input opens
 * the module and attaches a relay as its delegate, which passes byte and end events on to the
 * input's listener. Opening or closing the output leaves the module as it is, and both sides
 * report the module's own status.
 */
#include "sdk/transport/bluetooth/BTModuleStreams.h"

namespace kestra {

namespace {

// 2 and 6 are the values BTStream::open and BTStream::close store.
accessory::StreamStatus statusOf(const btModule& m) {
  switch (m.streamStatus()) {
    case 2: return accessory::StreamStatus::Open;
    case 6: return accessory::StreamStatus::Closed;
    default: return accessory::StreamStatus::NotOpen;
  }
}

}  // namespace

class ModuleInput final : public BTModuleInput {
 public:
  explicit ModuleInput(std::shared_ptr<btModule> m) : module_(std::move(m)) {}
  void open() override {
    // Held for the whole call: the delegate may let go of the side inside an event told here
    // (the module's own, through the relay, or the opening's).
    const auto held = foundation::CallerHold::of(this);
    // The relay must be attached before the module opens, or an event told during open() would be
    // missed. It drops the module's own open event, so OpenCompleted is told once, below.
    relay_ = std::make_shared<Relay>();
    relay_->owner = std::static_pointer_cast<ModuleInput>(shared_from_this());
    module_->setDelegate(relay_);
    module_->setNotificationsEnabled(true);
    module_->open();
    (void)notify(accessory::StreamEvent::OpenCompleted);
    if (module_->hasBytesAvailable()) (void)notify(accessory::StreamEvent::HasBytesAvailable);
  }
  void close() override {
    module_->setNotificationsEnabled(false);
    module_->setDelegate(nullptr);
  }
  accessory::StreamStatus status() const override { return statusOf(*module_); }
  void schedule(foundation::RunLoop&) override {}
  void remove(foundation::RunLoop&) override {}
  bool deliversOwnEvents() const override { return true; }
  ssize_t read(uint8_t* buffer, size_t maxLength) override {
    // The cap keeps the size within int: a request for 3,000,000 bytes asks for 1,048,576. A count
    // of 0 becomes -1.
    const int n = module_->read(buffer, int(std::min<size_t>(maxLength, 1 << 20)));
    return n > 0 ? n : -1;
  }
  bool hasBytesAvailable() const override { return module_->hasBytesAvailable(); }

 private:
  struct Relay final : BTStreamDelegate {
    // Weak because the input owns the relay: a strong pointer back would keep both alive for good.
    // Events after the input is gone are dropped.
    std::weak_ptr<ModuleInput> owner;
    void handleEvent(BTStream&, int event) override {
      auto o = owner.lock();
      if (!o) return;
      if (event == kBTStreamHasBytesAvailable) (void)o->notify(accessory::StreamEvent::HasBytesAvailable);
      if (event == kBTStreamEndEncountered) (void)o->notify(accessory::StreamEvent::EndEncountered);
    }
  };
  std::shared_ptr<btModule> module_;
  std::shared_ptr<Relay> relay_;
};

class ModuleOutput final : public BTModuleOutput {
 public:
  explicit ModuleOutput(std::shared_ptr<btModule> m) : module_(std::move(m)) {}
  void open() override {
    const auto held = foundation::CallerHold::of(this);
    (void)notify(accessory::StreamEvent::OpenCompleted);
  }
  void close() override {}
  accessory::StreamStatus status() const override { return statusOf(*module_); }
  void schedule(foundation::RunLoop&) override {}
  void remove(foundation::RunLoop&) override {}
  bool deliversOwnEvents() const override { return true; }
  ssize_t write(const uint8_t* data, size_t length) override {
    const auto held = foundation::CallerHold::of(this);
    return module_->write(data, int(length));
  }
  bool hasSpaceAvailable() const override { return true; }

 private:
  std::shared_ptr<btModule> module_;
};

BTModuleStreamPair btModuleStreams(const std::shared_ptr<btModule>& module) {
  // No module gives a pair of null streams.
  if (!module) return {};
  return {std::make_shared<ModuleInput>(module), std::make_shared<ModuleOutput>(module)};
}

}  // namespace kestra
