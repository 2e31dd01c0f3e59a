// Feeds arbitrary bytes as the files of the order backup, read as a new start of the
// application reads them (`OrderBackup::values`): the files a store leaves after an order was
// scanned and changed (its database), and those an earlier version left (a snapshot and a
// journal of records, taken over at the start). The input's sections, split at
// "\n#file\n", replace them in name order, and a file without a section is left out. Reading
// must give the values or an empty backup, never crash, whatever was damaged, cut short or
// nested; what cannot be read is set aside, never read as an order.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/OrderBackup.h"

namespace order_backup {

constexpr std::string_view kSeparator = "\n#file\n";

std::filesystem::path gRoot;
std::vector<std::string> gFiles;  // the names a store leaves, in name order

// The files below `dir` by their paths from it, with the earlier version's two.
std::vector<std::string> namesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names = {"backup.json", "journal-0.jsonl"};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) names.push_back(entry.path().lexically_relative(dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace order_backup

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace order_backup;
  // The user defaults (which an empty backup reads an old cart from) live in this run's
  // folder too, removed at exit.
  static std::string home =
      (std::filesystem::temp_directory_path() / ("kestra-order-backup-fuzz-" + std::to_string(getpid()) + "-XXXXXX")).string();
  if (!mkdtemp(home.data())) std::abort();
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  });
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  gRoot = home;
  // A store with an order: a cart, head values, and changes after it.
  const std::filesystem::path sample = gRoot / "sample";
  {
    orvo::OrderBackup store(sample);
    const auto line = [](const char* item, int quantity) {
      return nlohmann::json{{"ItemNo", item}, {"Quantity", quantity}, {"Price", "1.50"}};
    };
    const auto token = store.attach(nlohmann::json::array({line("A1", 1), line("B2", 2)}));
    store.update({{"backupCustomerId", "C100"}, {"backupDateTime", 1700000000}});
    if (!store.flush()) std::abort();
    store.write(token, orvo::OrderBackup::Change().insert(1, line("C3", 3)));
    store.write(token, orvo::OrderBackup::Change().replace(0, line("A1", 4)));
    store.write(token, orvo::OrderBackup::Change().erase(2));
    store.write(token, orvo::OrderBackup::Change().append(orvo::OrderBackup::prepareCart(nlohmann::json::array({line("D4", 1), line("E5", 2)}))));
    store.update({{"backupEditedPriceArray", nlohmann::json::array({"2.00"})}});
  }
  gFiles = namesIn(sample);
  if (gFiles.empty()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace order_backup;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path dir = gRoot / "store";
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir);
  size_t at = 0;
  for (const auto& name : gFiles) {
    if (at > input.size()) break;
    const size_t end = std::min(input.find(kSeparator, at), input.size());
    std::filesystem::create_directories((dir / name).parent_path());
    std::ofstream(dir / name, std::ios::binary).write(input.data() + at, std::streamsize(end - at));
    at = end + kSeparator.size();
  }
  orvo::OrderBackup store(dir);
  // Read, or why not: never anything else.
  const orvo::OrderBackup::Read read = store.read();
  if (read.ok() ? !read.values().is_object() : read.problem().empty()) std::abort();
  (void)store.hasLines();
  (void)store.loadable();
  (void)store.savedAt();
  return 0;
}
