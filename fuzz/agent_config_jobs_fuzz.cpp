// Feeds arbitrary bytes as the management server's configuration answer, and runs the job
// list it holds through the agent's job runner (no device attached, no agent to check in):
// every job must end with exactly one result, reported once for the whole list. Jobs of the
// phone application and the managed configuration are left out: they store their value as
// text in the user defaults and the keychain, a file write per job.
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/foundation/RunLoop.h"
#include "sdk/agent/VexaConfiguration.h"
#include "sdk/agent/VexaNetworkAction.h"

namespace {

namespace fs = std::filesystem;

class Reports : public kestra::VexaConfigDelegate {
 public:
  void didFinishAllConfigJobsWithReport(const nlohmann::json& report) override {
    std::lock_guard lock(mutex_);
    reports_.push_back(report);
  }
  // Waits for the next report, which comes on the main queue: runs it meanwhile (the
  // fuzzer's time-out catches a report that never comes).
  nlohmann::json next() {
    while (empty()) (void)foundation::RunLoop::main().runOnce(foundation::RunLoop::kForever);
    std::unique_lock lock(mutex_);
    auto report = reports_.front();
    reports_.erase(reports_.begin());
    return report;
  }
  bool empty() {
    std::lock_guard lock(mutex_);
    return reports_.empty();
  }

 private:
  std::mutex mutex_;
  std::vector<nlohmann::json> reports_;
};

struct Runner {
  std::shared_ptr<Reports> reports = std::make_shared<Reports>();
  kestra::VexaConfiguration configuration{std::weak_ptr<kestra::VexaConfigAgent>(), [] { return nullptr; }};
  Runner() { configuration.setDelegate(reports); }
};

Runner& runner() {
  static Runner* r = new Runner();
  return *r;
}

// Decided as the runner decides: by the key's first word (the key's text up to the first
// underscore), in any case. Only the key is read, so a job nested any deep costs nothing here.
bool storesItsValue(const nlohmann::json& job) {
  if (!job.is_object()) return false;
  const auto key = job.find("key");
  if (key == job.end() || !key->is_string()) return false;
  const std::string& text = key->get_ref<const std::string&>();
  std::string word = text.substr(0, text.find('_'));
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return word == "mobileapp" || word == "mobilemdm";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The user defaults the runner reads live in a folder of this run, removed at exit.
  static std::string home = (fs::temp_directory_path() / "kestra-config-jobs-fuzz-XXXXXX").string();
  if (!mkdtemp(home.data())) std::abort();
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(home, ec);
  });
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto answer = kestra::readConfigAnswer(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!answer) return 0;
  // Jobs are moved, not copied: copying a value walks it recursively.
  nlohmann::json jobs = nlohmann::json::array();
  size_t objects = 0;
  for (auto& job : *answer) {
    if (storesItsValue(job)) continue;
    if (job.is_object()) ++objects;
    jobs.push_back(std::move(job));
  }
  if (objects == 0) return 0;  // nothing to run: no report comes
  auto& r = runner();
  r.configuration.addConfigJobs(jobs);
  const auto report = r.reports->next();
  // One batch, one result a job, none applied (no device, no plug-in settings).
  if (!report.is_object() || report.size() != 1) std::abort();
  const auto& batch = report.begin().value();
  if (batch.value("total", size_t(0)) != objects) std::abort();
  const auto& configs = batch["configs"];
  if (!configs.is_array() || configs.size() != objects) std::abort();
  for (const auto& config : configs)
    if (config.value("success", "") != "false") std::abort();
  if (r.configuration.pendingJobs() != 0 || !r.reports->empty()) std::abort();
  return 0;
}
