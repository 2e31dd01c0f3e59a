#pragma once
// A Bluetooth module object as a platform stream pair, for drivers that talk over stream
// pairs (a printer or a pinpad behind the module's link). The input side turns on the
// module's notifications and reports its events itself (it is scheduled on no loop); the
// output side writes through the module's stream (and its write cache).
//
// Threads: events arrive on the thread that caused them (the module's receive path or its
// "BTStream Thread"); reads and writes from any thread.

#include <memory>

#include "platform/accessory/Stream.h"
#include "sdk/transport/bluetooth/btModule.h"

namespace kestra {

class ModuleInput;
class ModuleOutput;

// The two sides: the SDK's own streams, made only by `btModuleStreams` (no other class can
// derive from them), so the SDK calls them directly, with no door on every read and write.
class BTModuleInput : public accessory::InputStream {
 private:
  BTModuleInput() = default;
  friend class ModuleInput;
};
class BTModuleOutput : public accessory::OutputStream {
 private:
  BTModuleOutput() = default;
  friend class ModuleOutput;
};

struct BTModuleStreamPair {
  std::shared_ptr<BTModuleInput> input;
  std::shared_ptr<BTModuleOutput> output;
};

BTModuleStreamPair btModuleStreams(const std::shared_ptr<btModule>& module);

}  // namespace kestra
