#pragma once
// VexaConfiguration: the runner of the configuration jobs that the management server sends
// after a configuration check-in. A job {"key": "<plug-in>_<command>", "value": ...} goes to
// the handler of its plug-in word (the accessories, the printer, the pinpad, the phone app,
// the managed configuration, or the host's extension plug-ins); handlers run one at a time on
// the runner's queue. Every job ends with exactly one result; when the list is done the
// report {batch: {"total", "serial": "0", "configs": [{"key", "value", "success": "true" or
// "false"}]}} goes to the delegate and the agent checks in at once. A list that arrives while
// one runs waits; a newer one replaces a waiting one.
//
// Device settings go through the facade, which is switched to the device's type for the job
// and then back to the type it had before (so the host's own choice of device survives).
//
// A firmware job (value: an image address, or a version asked of the server's firmware
// endpoint) pauses the agent, fetches the image, flashes it into the attached device through
// the facade behind the host's blocking view, and resumes the agent, on every road. The queue
// does not wait for it: the image is fetched and flashed on threads of their own. An image
// address over ftp:// (which does not authenticate the server) must end in "#sha256=<hex>":
// without that digest the job fails before anything is fetched and the device is untouched.
//
// Threads: public calls from any thread; the job list and the report are kept under one lock.
// The view is called on the main queue.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/OperationQueue.h"
#include "sdk/foundation/KXCallerDoor.h"

namespace kestra {

class OKTKXDevices;
class OKTVexa;

// Told on the main queue, behind the door (KXCallerDoor.h); it may let go of the runner.
class VexaConfigDelegate : public virtual KXDelegate {
 public:
  virtual ~VexaConfigDelegate() = default;
  virtual void didFinishAllConfigJobsWithReport(const nlohmann::json& report) = 0;
};

// The full-screen view the host shows while firmware is flashed; called on the main queue,
// behind the door (KXCallerDoor.h).
class VexaFirmwareProgressView : public virtual KXDelegate {
 public:
  virtual ~VexaFirmwareProgressView() = default;
  // Covers the screen with `warning` over an empty progress bar.
  virtual void showBlockView(const std::string& warning) = 0;
  // `text` nothing: the label keeps its text.
  virtual void setProgress(const std::optional<std::string>& text, float fraction) = 0;
  virtual void removeBlockView() = 0;
};

// What the runner asks of the agent that hands it the jobs (`OKTVexa`, which sits above the
// runner and implements this): the runner knows the agent only through it. Only the agent
// implements it (its constructor is the agent's alone), so the runner's calls are the SDK's
// own, not the caller's code.
class VexaConfigAgent {
 public:
  virtual ~VexaConfigAgent() = default;
  virtual void checkIn(bool force) = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual void setCheckInInterval(double seconds) = 0;
  // A status line for the agent's delegates.
  virtual void status(const std::string& text) = 0;
  // The batch's report when the runner has no delegate of its own.
  virtual void didFinishAllConfigJobsWithReport(const nlohmann::json& report) = 0;

 private:
  friend class OKTVexa;
  VexaConfigAgent() = default;
};

// The process's agent, made on first use (defined with the agent, OKTVexa.cpp).
std::shared_ptr<VexaConfigAgent> registerConfigAgent();

inline constexpr int kVexaErrorDeviceDisconnected = 2;
inline constexpr int kVexaErrorFirmware = 3;
// Why an ftp:// firmware address without a digest is refused.
inline constexpr const char* kVexaFirmwareChecksumRequired =
    "Firmware from an ftp:// address needs a checksum (#sha256=) and was not fetched.";

class VexaConfiguration {
 public:
  // Called once, behind the door (KXCallerDoor.h).
  using FirmwareCompletion = KXBlock<void(bool success, const std::optional<foundation::Error>& error)>;

  // The runner of the process, over the process's agent and facade.
  static VexaConfiguration& sharedConfiguration();
  // A runner of its own (tests, embedding); `facade` answers the facade to use.
  VexaConfiguration(std::weak_ptr<VexaConfigAgent> agent, KXBlock<OKTKXDevices*()> facade);
  ~VexaConfiguration();

  // Every other call through the SDK's door (VexaConfigurationCalls.inc; bodies in
  // VexaConfiguration*.cpp).
#define KX_DOOR_CALLS "sdk/agent/VexaConfigurationCalls.inc"
#include "sdk/agent/VexaDoorDeclare.inc"

 private:
#include "sdk/agent/VexaDoorInside.inc"
  // A firmware call's completion as the runner calls it: once, the caller's block behind the
  // door (made by the call itself).
  using FirmwareDone = std::function<void(bool success, const std::optional<foundation::Error>& error)>;
  void flashImage(const std::string& image, const FirmwareDone& completion);
  void fetchImage(const std::string& address, const FirmwareDone& completion);
  // The facade the runner works on now, asked of the caller's getter: nothing when none is
  // there (or the getter threw). The getter is the caller's code, run on the runner's threads
  // as well: it may let go of the runner. Then `runnerGone` holds, the runner is no more, and
  // the work that asked returns at once, touching nothing of it.
  struct FacadeAnswer {
    OKTKXDevices* facade = nullptr;
    bool runnerGone = false;
  };
  [[nodiscard]] FacadeAnswer facade() const;
  struct Job {
    std::string key, value;
  };
  void prepareJobQueue();
  void processNewConfigurations(std::vector<Job> jobs);
  void sendJobReport();
  void handleDevice(const std::string& id, const std::string& command, const Job& job, size_t total);
  void handlePinpad(const std::string& id, const std::string& command, const Job& job, size_t total);
  void handleMobileApp(const std::string& id, const std::string& command, const Job& job, size_t total);
  // The batch's managed-configuration jobs, stored with one settings write.
  void handleMobileMDM(const std::string& id, const std::vector<std::pair<std::string, Job>>& jobs, size_t total);
  void handleExtension(const std::string& id, const Job& job, size_t total);
  void runFirmwareJob(const std::string& id, const Job& job, size_t total);
  void finishFirmwareJob(const std::string& id, const Job& job, size_t total, bool ok, const std::string& message);
  void startFirmwareSupport();
  void stopFirmwareSupport();
  // Records `results` (each job with what its handler made of it) once the settings file
  // holds what the jobs set there: a job is applied only when the file keeps it, never while
  // its value holds for the session only (a file that could not be read) or was taken back.
  // At once, or, for a write put off until the first frame, once that write has been made.
  void finishWhenKept(const std::string& id, std::vector<std::pair<Job, bool>> results, size_t total);
  // The runner as seen by work that may outlive it (answers of the server, the facade's
  // progress, the settings file's write): reached only under the mutex, and gone once the
  // runner is.
  struct Life {
    std::mutex mutex;
    VexaConfiguration* runner = nullptr;
  };
  class ProgressRelay;

  std::weak_ptr<VexaConfigAgent> agent_;
  // Shared with each call of it: the call outlives the runner when the getter lets go of it.
  const std::shared_ptr<const KXBlock<OKTKXDevices*()>> facade_;
  mutable std::mutex mutex_;  // the lists and the report
  // The application's delegate, kept; shared with the blocks that tell it on the main queue.
  const std::shared_ptr<KXDelegateSlot<VexaConfigDelegate>> delegate_;
  // The running batch's jobs without a result: how many in all, and how many by key (a job
  // leaves by its key, at the same cost whatever the batch's size).
  size_t pendingCount_ = 0;
  std::unordered_map<std::string, size_t> pendingByKey_;
  std::optional<std::vector<Job>> incomingJobs_;
  std::shared_ptr<nlohmann::json> completeJobs_;
  bool reported_ = true;  // the running batch's report has gone (or no batch runs)
  // The caller's firmware view, kept; shared with the blocks that reach it on the main queue.
  const std::shared_ptr<KXDelegateSlot<VexaFirmwareProgressView>> view_;
  std::shared_ptr<Life> life_;
  // Asked after a call out within the caller's own call (the facade's getter) that may let go
  // of the runner.
  KXLife here_;
  std::atomic<int> firmwareJobs_{0};  // started and not yet recorded
  std::shared_ptr<ProgressRelay> relay_;
  foundation::OperationQueue queue_{1};
  foundation::OperationQueue firmwareQueue_{1};
};

}  // namespace kestra
