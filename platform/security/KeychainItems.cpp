#include "platform/security/KeychainItems.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>
#include <nlohmann/json.hpp>

#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"

namespace security {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Attributes that make an item's identity: two items may not agree on all of them.
constexpr const char* kIdentity[] = {"class", "svce", "agrp", "acct", "srvr", "port", "ptcl", "atyp", "sync"};

// An advisory lock on a file beside the store, held for one read-change-write.
class FileLock {
 public:
  explicit FileLock(const fs::path& store) {
    std::error_code ec;
    if (store.has_parent_path()) fs::create_directories(store.parent_path(), ec);
    fs::path lockPath = store;
    lockPath += ".lock";
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_UN);
      ::close(fd_);
    }
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

std::optional<std::vector<json>> parseKeychainFile(std::string_view text) {
  // Deeper than any item needs, and too deep to copy without running out of stack.
  auto doc = foundation::parseJson(text, nullptr, foundation::UserDefaults::kMaxDepth);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto it = doc->find("items");
  if (it == doc->end() || !it->is_array()) return std::nullopt;
  std::vector<json> items;
  for (const auto& item : *it) {
    if (!item.is_object()) return std::nullopt;
    auto cls = item.find("class");
    if (cls == item.end() || !cls->is_string()) return std::nullopt;
    auto data = item.find("v_Data");
    if (data != item.end() && !data->is_string()) return std::nullopt;
    items.push_back(item);
  }
  return items;
}

std::string writeKeychainFile(const std::vector<json>& items) {
  json doc = {{"version", 1}, {"items", json::array()}};
  for (const auto& i : items) doc["items"].push_back(i);
  return foundation::prettyJson(doc);
}

// Whether every text among `attributes` is UTF-8. The file is JSON, whose writer replaces
// every other byte: a name that is not UTF-8 would be stored as another one (two such names
// as one item) and never found again.
bool textsAreUtf8(const json& attributes) {
  for (const auto& value : attributes)
    if (value.is_string() && !foundation::isUtf8(value.get_ref<const std::string&>())) return false;
  return true;
}

bool itemMatches(const json& item, const json& query) {
  for (auto it = query.begin(); it != query.end(); ++it) {
    if (it.key() == "sync" && it->is_string() && it->get<std::string>() == "any") continue;
    auto found = item.find(it.key());
    if (it.key() == "sync") {
      const bool mine = found != item.end() && found->is_boolean() && found->get<bool>();
      if (!it->is_boolean() || it->get<bool>() != mine) return false;
      continue;
    }
    if (found == item.end() || *found != *it) return false;
  }
  return true;
}

KeychainItems::KeychainItems(fs::path file) : file_(std::move(file)) {}

fs::path KeychainItems::defaultFile() {
  if (const char* f = std::getenv("KESTRA_KEYCHAIN_FILE"); f && *f) return fs::path(f);
  return foundation::Paths::dataDir("keychains") / "login.keychain.json";
}

KeychainItems& KeychainItems::shared() {
  // Each lives for the whole process: a caller may still be inside one when the data folder
  // changes (a test's folder). A store of a folder no longer in use makes nothing there again.
  static auto* const mutex = new std::mutex();
  static auto* const stores = new std::map<fs::path, std::unique_ptr<KeychainItems>>();
  fs::path file = defaultFile();
  std::lock_guard lock(*mutex);
  auto& store = (*stores)[file];
  if (!store) store = std::make_unique<KeychainItems>(file);
  return *store;
}

int KeychainItems::load(std::vector<json>* items) const {
  readProblem_.clear();
  // A file another user put there is not theirs to fill with passwords this user would send.
  if (!foundation::Paths::fileOwnerProblem(file_).empty()) return kSecIO;
  auto read = foundation::files::readFile(file_, {.maxBytes = kMaxFileBytes});
  if (read.absent()) {
    items->clear();
    return kSecSuccess;
  }
  if (!read.ok()) {
    // There (or perhaps there), but not readable: never an empty store, which the next write
    // would put in its place. The file stays as it is for every operation until it reads.
    readProblem_ = "The keychain file " + file_.string() + " could not be read (" + read.problem().reason() + ")";
    std::fprintf(stderr, "KeychainItems: %s; it is left as it is.\n", readProblem_.c_str());
    return kSecIO;
  }
  const std::string text = read.take();
  items->clear();
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return kSecSuccess;
  auto parsed = parseKeychainFile(text);
  if (!parsed) {
    // Kept for inspection, never overwritten; the store goes on empty. The lock beside the
    // file is held, so no other store reads it meanwhile.
    const foundation::files::Aside aside = foundation::files::moveAside(file_, ".corrupt");
    if (!aside.ok()) return kSecDecode;
    std::fprintf(stderr, "KeychainItems: %s could not be read; kept as %s, the store starts empty\n",
                 file_.c_str(), aside.path.c_str());
    setAside_ = aside.path;
    return kSecSuccess;
  }
  *items = std::move(*parsed);
  return kSecSuccess;
}

int KeychainItems::refusedFolder() const {
  // A bare file name is in the folder the program was started in: judged as such, not as "no
  // folder".
  const fs::path folder = file_.has_parent_path() ? file_.parent_path() : fs::path(".");
  std::string problem = foundation::Paths::folderProblem(folder);
  if (problem.empty()) {
    folderProblem_.clear();
    return kSecSuccess;
  }
  std::fprintf(stderr, "KeychainItems: %s\n", problem.c_str());
  folderProblem_ = std::move(problem);
  return kSecIO;
}

std::string KeychainItems::folderProblem() const {
  std::lock_guard lock(mutex_);
  return folderProblem_;
}

std::string KeychainItems::readProblem() const {
  std::lock_guard lock(mutex_);
  return readProblem_;
}

int KeychainItems::check() {
  std::lock_guard lock(mutex_);
  if (int s = refusedFolder()) return s;
  FileLock fileLock(file_);
  std::vector<json> items;
  return load(&items);
}

std::optional<fs::path> KeychainItems::takeSetAside() {
  std::lock_guard lock(mutex_);
  return std::exchange(setAside_, std::nullopt);
}

int KeychainItems::save(const std::vector<json>& items) const {
  return foundation::writeFileAtomically(file_, writeKeychainFile(items), 0600) ? kSecSuccess : kSecIO;
}

int KeychainItems::add(const json& item) {
  if (!item.is_object() || !item.contains("class") || !item["class"].is_string() || !textsAreUtf8(item)) return kSecParam;
  std::lock_guard lock(mutex_);
  if (int s = refusedFolder()) return s;
  FileLock fileLock(file_);
  std::vector<json> items;
  if (int s = load(&items)) return s;
  for (const auto& existing : items) {
    bool same = true;
    for (const char* key : kIdentity) {
      const json a = existing.contains(key) ? existing[key] : json();
      const json b = item.contains(key) ? item[key] : json();
      if (a != b) {
        same = false;
        break;
      }
    }
    if (same) return kSecDuplicateItem;
  }
  items.push_back(item);
  return save(items);
}

int KeychainItems::update(const json& query, const json& changes) {
  if (!query.is_object() || !changes.is_object() || !textsAreUtf8(query) || !textsAreUtf8(changes)) return kSecParam;
  std::lock_guard lock(mutex_);
  if (int s = refusedFolder()) return s;
  FileLock fileLock(file_);
  std::vector<json> items;
  if (int s = load(&items)) return s;
  bool found = false;
  for (auto& item : items) {
    if (!itemMatches(item, query)) continue;
    found = true;
    for (auto it = changes.begin(); it != changes.end(); ++it) item[it.key()] = *it;
  }
  if (!found) return kSecItemNotFound;
  return save(items);
}

int KeychainItems::copyMatching(const json& query, bool all, std::vector<json>* out) {
  if (!query.is_object() || !textsAreUtf8(query)) return kSecParam;
  std::lock_guard lock(mutex_);
  if (int s = refusedFolder()) return s;
  FileLock fileLock(file_);  // a damaged file may be moved aside
  std::vector<json> items;
  if (int s = load(&items)) return s;
  std::vector<json> found;
  for (const auto& item : items) {
    if (!itemMatches(item, query)) continue;
    found.push_back(item);
    if (!all) break;
  }
  if (found.empty()) return kSecItemNotFound;
  if (out) *out = std::move(found);
  return kSecSuccess;
}

int KeychainItems::remove(const json& query) {
  if (!query.is_object() || !textsAreUtf8(query)) return kSecParam;
  std::lock_guard lock(mutex_);
  if (int s = refusedFolder()) return s;
  FileLock fileLock(file_);
  std::vector<json> items;
  if (int s = load(&items)) return s;
  const size_t before = items.size();
  std::erase_if(items, [&](const json& i) { return itemMatches(i, query); });
  if (items.size() == before) return kSecItemNotFound;
  return save(items);
}

}  // namespace security
