#include "platform/net/CurlLibrary.h"

#include <mutex>

#include "platform/crypto/CryptoLibrary.h"
#include "platform/foundation/DynamicLibrary.h"

namespace net {
namespace {

struct Loaded {
  CurlLibrary library;
  bool ok = false;
  std::string error;
};

Loaded load() {
  Loaded out;
  // libcurl brings OpenSSL: it is opened and initialised first, without its exit handler
  // (crypto::CryptoLibrary says why), before libcurl's own initialisation can do so with it.
  if (!crypto::CryptoLibrary::get(&out.error)) return out;
  foundation::DynamicLibrary lib(CurlLibrary::kSoname);
  CurlLibrary& l = out.library;
  std::string& e = out.error;
  if (!lib.opened()) {
    e = lib.error();
    return out;
  }
#define KESTRA_CURL_ENTRY(name) lib.resolve("curl_" #name, l.name)
  KESTRA_CURL_ENTRY(global_init);
  KESTRA_CURL_ENTRY(easy_init);
  KESTRA_CURL_ENTRY(easy_setopt);
  KESTRA_CURL_ENTRY(easy_getinfo);
  KESTRA_CURL_ENTRY(easy_perform);
  KESTRA_CURL_ENTRY(easy_cleanup);
  KESTRA_CURL_ENTRY(easy_strerror);
  KESTRA_CURL_ENTRY(multi_init);
  KESTRA_CURL_ENTRY(multi_add_handle);
  KESTRA_CURL_ENTRY(multi_remove_handle);
  KESTRA_CURL_ENTRY(multi_perform);
  KESTRA_CURL_ENTRY(multi_info_read);
  KESTRA_CURL_ENTRY(multi_timeout);
  KESTRA_CURL_ENTRY(multi_poll);
  KESTRA_CURL_ENTRY(multi_wakeup);
  KESTRA_CURL_ENTRY(multi_cleanup);
  KESTRA_CURL_ENTRY(slist_append);
  KESTRA_CURL_ENTRY(slist_free_all);
  KESTRA_CURL_ENTRY(url);
  KESTRA_CURL_ENTRY(url_set);
  KESTRA_CURL_ENTRY(url_get);
  KESTRA_CURL_ENTRY(url_cleanup);
  KESTRA_CURL_ENTRY(free);
  KESTRA_CURL_ENTRY(mime_init);
  KESTRA_CURL_ENTRY(mime_addpart);
  KESTRA_CURL_ENTRY(mime_data);
  KESTRA_CURL_ENTRY(mime_type);
  KESTRA_CURL_ENTRY(mime_encoder);
  KESTRA_CURL_ENTRY(mime_headers);
  KESTRA_CURL_ENTRY(mime_free);
#undef KESTRA_CURL_ENTRY
  if (!lib.error().empty()) {
    e = lib.error();
    return out;
  }
  if (const CURLcode rc = l.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    e = std::string(CurlLibrary::kSoname) + " could not be initialised: " + l.easy_strerror(rc);
    return out;
  }
  out.ok = true;
  return out;
}

}  // namespace

const CurlLibrary* CurlLibrary::get(std::string* error) {
  // Kept for the whole process: transfers on any thread may use it while the process exits.
  static const Loaded* const loaded = new Loaded(load());
  if (!loaded->ok) {
    if (error) *error = loaded->error;
    return nullptr;
  }
  return &loaded->library;
}

}  // namespace net
