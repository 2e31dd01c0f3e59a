#include "platform/foundation/ProgramThreads.h"
#include "platform/net/HttpClient.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string_view>

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/foundation/MainQueue.h"
#include "platform/net/CurlLibrary.h"

namespace net {

using foundation::Clock;
using foundation::MonoTime;

namespace {

// libcurl's entry points; opened by the client's constructor, which starts no transfer
// without them.
const CurlLibrary& lib() { return *CurlLibrary::get(); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower(a) == lower(b);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// An HTTP token: the characters allowed in a method or a header name.
bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 32 || c >= 127) return false;
    if (std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
  }
  return true;
}

bool isHeaderValue(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Error errorForCurl(CURLcode rc, long osErrno, const char* detail) {
  switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return urlError(kUrlErrorUnsupportedURL);
    case CURLE_URL_MALFORMAT:
      return urlError(kUrlErrorBadURL);
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      return urlError(kUrlErrorCannotFindHost);
    case CURLE_COULDNT_CONNECT:
      if (osErrno == ENETUNREACH || osErrno == ENETDOWN)
        return urlError(kUrlErrorNotConnectedToInternet);
      return urlError(kUrlErrorCannotConnectToHost);
    case CURLE_OPERATION_TIMEDOUT:
      return urlError(kUrlErrorTimedOut);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      return urlError(kUrlErrorBadServerResponse);
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return urlError(kUrlErrorNetworkConnectionLost);
    case CURLE_TOO_MANY_REDIRECTS:
      return urlError(kUrlErrorHTTPTooManyRedirects);
    case CURLE_PEER_FAILED_VERIFICATION:
      return urlError(kUrlErrorServerCertificateUntrusted);
    case CURLE_SSL_CACERT_BADFILE:
      return Error(foundation::kUrlErrorDomain, kUrlErrorSecureConnectionFailed,
                   "The file of trusted certificate authorities could not be read.");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return urlError(kUrlErrorSecureConnectionFailed);
    case CURLE_ABORTED_BY_CALLBACK:
      return urlError(kUrlErrorCancelled);
    default: {
      std::string text = detail && *detail ? detail : lib().easy_strerror(rc);
      return Error(foundation::kUrlErrorDomain, kUrlErrorUnknown, text);
    }
  }
}

// "scheme://host:port" of `url`, or empty when it cannot be parsed.
std::string originOf(const std::string& url) {
  CURLU* u = lib().url();
  std::string origin;
  if (lib().url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    lib().url_get(u, CURLUPART_SCHEME, &scheme, 0);
    lib().url_get(u, CURLUPART_HOST, &host, 0);
    lib().url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    if (scheme && host) origin = lower(scheme) + "://" + lower(host) + ":" + (port ? port : "");
    lib().free(scheme);
    lib().free(host);
    lib().free(port);
  }
  lib().url_cleanup(u);
  return origin;
}

// The scheme of `url` ("scheme://..."), lower-cased; "" when it names none (curl then
// guesses, within the request's protocols).
std::string schemeOf(const std::string& url) {
  const size_t at = url.find("://");
  if (at == std::string::npos || at == 0) return std::string();
  for (size_t i = 0; i < at; ++i)
    if (!std::isalnum(static_cast<unsigned char>(url[i])) && url[i] != '+' && url[i] != '-' && url[i] != '.')
      return std::string();
  return lower(std::string_view(url).substr(0, at));
}

// Whether `scheme` is one of the comma-separated `protocols`.
bool allows(const std::string& protocols, const std::string& scheme) {
  size_t start = 0;
  while (start <= protocols.size()) {
    size_t comma = protocols.find(',', start);
    if (comma == std::string::npos) comma = protocols.size();
    if (lower(trim(std::string_view(protocols).substr(start, comma - start))) == scheme) return true;
    start = comma + 1;
  }
  return false;
}

// The error for a request to `scheme` that `protocols` does not allow: plain http where
// https is allowed is a refused downgrade, anything else an unsupported scheme.
Error schemeRefused(const std::string& protocols, const std::string& scheme) {
  if (scheme == "http" && allows(protocols, "https"))
    return urlError(kUrlErrorAppTransportSecurityRequiresSecureConnection);
  return urlError(kUrlErrorUnsupportedURL);
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Error urlError(int code) {
  const char* text = "An unknown network error occurred.";
  switch (code) {
    case kUrlErrorCancelled: text = "The request was cancelled."; break;
    case kUrlErrorBadURL: text = "The URL is not valid."; break;
    case kUrlErrorTimedOut: text = "The request timed out."; break;
    case kUrlErrorUnsupportedURL: text = "The URL's scheme is not supported."; break;
    case kUrlErrorCannotFindHost:
      text = "A server with the specified hostname could not be found.";
      break;
    case kUrlErrorCannotConnectToHost: text = "Could not connect to the server."; break;
    case kUrlErrorNetworkConnectionLost: text = "The network connection was lost."; break;
    case kUrlErrorHTTPTooManyRedirects: text = "There were too many HTTP redirects."; break;
    case kUrlErrorNotConnectedToInternet:
      text = "The Internet connection appears to be offline.";
      break;
    case kUrlErrorBadServerResponse: text = "The server returned a bad response."; break;
    case kUrlErrorAppTransportSecurityRequiresSecureConnection:
      text = "The request was refused: it must use a secure connection (https).";
      break;
    case kUrlErrorDataLengthExceedsMaximum: text = "The answer is larger than the size allowed."; break;
    case kUrlErrorSecureConnectionFailed:
      text = "An SSL error has occurred and a secure connection to the server cannot be made.";
      break;
    case kUrlErrorServerCertificateUntrusted:
      text = "The certificate for this server is invalid.";
      break;
    default: code = kUrlErrorUnknown; break;
  }
  return Error(foundation::kUrlErrorDomain, code, text);
}

void HeaderLineReader::add(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    headers_.clear();
    continuing_ = false;
    return;
  }
  if (line.empty()) {
    continuing_ = false;
    return;
  }
  // A line break or NUL inside a value would end the header wherever it is written again.
  auto value = [](std::string_view raw) {
    std::string out(raw);
    for (char& c : out)
      if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return std::string(trim(out));
  };
  if (line.front() == ' ' || line.front() == '\t') {
    if (!continuing_) return;
    const std::string more = value(line);
    std::string& into = headers_.back().second;
    if (!more.empty()) into += into.empty() ? more : " " + more;
    return;
  }
  const size_t colon = line.find(':');
  const std::string_view name = colon == std::string_view::npos ? std::string_view() : trim(line.substr(0, colon));
  continuing_ = isToken(name);
  if (continuing_) headers_.emplace_back(std::string(name), value(line.substr(colon + 1)));
}

std::optional<std::string> HttpResponse::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

struct HttpClient::Registry {
  std::mutex mutex;
  std::map<RequestId, std::shared_ptr<std::atomic<bool>>> flags;
};

struct HttpClient::Transfer {
  RequestId id = 0;
  HttpRequest request;
  Completion completion;
  // The library's own answer to a request it makes for itself (`sendSync`), told on the worker:
  // its code, not the caller's, so not held in the door's type.
  std::function<void(std::optional<HttpResponse>, Error)> done;
  Delivery delivery = Delivery::MainQueue;
  std::shared_ptr<std::atomic<bool>> cancelled;

  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  bool sendsBody = false;
  bool sentNoted = false;
  long redirects = 0;
  bool tooLarge = false;
  bool ftp = false;  // an FTP download: the server's reply lines are not headers
  HttpResponse response;
  HeaderLineReader headerLines{response.headers};
  char errorText[CURL_ERROR_SIZE] = {};

  // Time-outs, on the clock in force. When a test swaps the clock, the request's periods
  // start again on the new one rather than mixing two clocks' readings.
  const foundation::ClockInForce* clock = nullptr;
  uint64_t clockEra = 0;  // the clock in force's era when the periods started (ClockInForce::era)
  MonoTime started{};
  MonoTime lastActivity{};
  curl_off_t lastUp = -1;
  curl_off_t lastDown = -1;
  // The connection's ends (from curl once it is connected, new or reused), its socket once
  // found, and the bytes it had received when last looked at (see `noteBytesReceived`).
  int localPort = -1;
  int remotePort = -1;
  int socket = -1;
  uint64_t lastReceived = 0;

  Transfer() = default;
  // `headerLines` writes into this transfer's own `response`.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() { release(); }

  void release() {
    if (easy) lib().easy_cleanup(easy);
    if (headerList) lib().slist_free_all(headerList);
    easy = nullptr;
    headerList = nullptr;
  }

  void followClock() {
    const foundation::ClockInForce& c = Clock::current();
    const uint64_t era = c.era();
    if (!clock || era != clockEra) {
      clock = &c;
      clockEra = era;
      started = lastActivity = c.now();
    }
  }
  void touch() { lastActivity = clock->now(); }

  MonoTime deadline() const {
    MonoTime d = lastActivity + request.timeout;
    if (request.resourceTimeout > Duration::zero())
      d = std::min(d, started + request.resourceTimeout);
    return d;
  }

  // Whether the request line, headers and the whole body have gone to the connection.
  bool requestSent() const {
    long requestSize = 0;
    curl_off_t uploaded = 0;
    lib().easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &requestSize);
    lib().easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    if (requestSize <= 0) return false;
    return !sendsBody || uploaded >= static_cast<curl_off_t>(request.body.size());
  }

  // Every byte that arrives is activity, as the platform's request time-out counts it: also
  // the bytes of a header line or of a chunk's size line that curl holds until the line is
  // whole (an answer arriving a byte at a time must not time out while its bytes keep
  // coming), and the bytes of a TLS handshake, which come before curl hands the connection
  // over (`onConnected`). Read from the kernel's count of the connection's received bytes:
  // until the connection is handed over, of the sockets curl opened for this request.
  void noteBytesReceived() {
    if (!easy) return;
    if (localPort < 0) {
      uint64_t received = 0;
      for (const OpenedSocket& s : openedSockets())
        if (s.request == id) received += receivedOn(s.fd);
      if (received == lastReceived) return;
      lastReceived = received;
      touch();
      return;
    }
    if (socket < 0 || !isConnection(socket, localPort, remotePort)) {
      socket = findConnection(localPort, remotePort);
      if (socket < 0) return;
      // The last bytes of a handshake may have come just before the hand-over: against the
      // count of the request's own sockets, they are activity too.
      const uint64_t received = receivedOn(socket);
      if (received != lastReceived) touch();
      lastReceived = received;
      return;
    }
    const uint64_t received = receivedOn(socket);
    if (received == lastReceived) return;
    lastReceived = received;
    touch();
  }

  static uint64_t receivedOn(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
    if (length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return 0;
    return info.tcpi_bytes_received;
  }

  // The port of a socket's end (`peer`: the far one); -1 when it is no IP socket.
  static int portOf(int fd, bool peer) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    auto* a = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? ::getpeername(fd, a, &length) : ::getsockname(fd, a, &length)) != 0) return -1;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(a)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(a)->sin6_port);
    return -1;
  }
  static bool isConnection(int fd, int local, int remote) {
    return portOf(fd, false) == local && portOf(fd, true) == remote;
  }
  // Among the sockets curl opened on this worker, the connection with these ends; drops the
  // ones that are gone.
  static int findConnection(int local, int remote) {
    auto& opened = openedSockets();
    int found = -1;
    std::erase_if(opened, [&](const OpenedSocket& s) {
      const int port = portOf(s.fd, false);
      if (port < 0) return true;
      if (port == local && portOf(s.fd, true) == remote) found = s.fd;
      return false;
    });
    return found;
  }
  // A socket curl opened on this worker, and the request it was opened for (a later request
  // may reuse the connection; a number curl closed and opened again belongs to the new one).
  struct OpenedSocket {
    int fd;
    RequestId request;
  };
  // The sockets curl opened on the calling worker thread (curl calls back on it).
  static std::vector<OpenedSocket>& openedSockets() {
    thread_local std::vector<OpenedSocket> sockets;
    return sockets;
  }
  static int onSocketOpened(void* userdata, curl_socket_t fd, curlsocktype) {
    const RequestId request = static_cast<Transfer*>(userdata)->id;
    auto& opened = openedSockets();
    auto it = std::find_if(opened.begin(), opened.end(), [fd](const OpenedSocket& s) { return s.fd == fd; });
    if (it == opened.end()) {
      opened.push_back({fd, request});
    } else {
      it->request = request;
    }
    return CURL_SOCKOPT_OK;
  }
  static int onConnected(void* userdata, char*, char*, int remote, int local) {
    auto* t = static_cast<Transfer*>(userdata);
    t->localPort = local;
    t->remotePort = remote;
    t->socket = -1;
    return CURL_PREREQFUNC_OK;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* userdata) {
    auto* t = static_cast<Transfer*>(userdata);
    const size_t length = size * count;
    t->touch();
    if (t->ftp) return length;
    t->headerLines.add(std::string_view(data, length));
    return length;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* userdata) {
    auto* t = static_cast<Transfer*>(userdata);
    t->touch();
    const size_t length = size * count;
    if (length > t->request.maxResponseSize - std::min(t->request.maxResponseSize, t->response.body.size())) {
      t->tooLarge = true;
      return 0;  // curl stops the transfer with a write error
    }
    t->response.body.append(data, length);
    return length;
  }

  static int onProgress(void* userdata, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* t = static_cast<Transfer*>(userdata);
    if (up != t->lastUp || down != t->lastDown) {
      t->lastUp = up;
      t->lastDown = down;
      t->touch();
    }
    return 0;
  }

  // Configures the easy handle. Returns an error for input that cannot be sent.
  Error setUp() {
    easy = lib().easy_init();
    if (!easy) return urlError(kUrlErrorUnknown);
    const std::string method = request.method.empty() ? "GET" : request.method;
    if (!isToken(method))
      return Error(foundation::kUrlErrorDomain, kUrlErrorUnknown,
                   "The request method \"" + method + "\" is not valid.");

    const std::string scheme = schemeOf(request.url);
    if (!scheme.empty() && !allows(request.protocols, scheme)) return schemeRefused(request.protocols, scheme);
    ftp = scheme == "ftp";

    lib().easy_setopt(easy, CURLOPT_PRIVATE, this);
    lib().easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    lib().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    lib().easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    lib().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
    // Redirects are followed by the client itself (see `followRedirect`), so that the
    // caller's headers are adjusted for the new request rather than sent again blindly.
    lib().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Loopback never goes through a proxy from the environment.
    lib().easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    lib().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    lib().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.caFile.empty()) lib().easy_setopt(easy, CURLOPT_CAINFO, request.caFile.c_str());

    lib().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    lib().easy_setopt(easy, CURLOPT_HEADERDATA, this);
    lib().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    lib().easy_setopt(easy, CURLOPT_WRITEDATA, this);
    lib().easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    lib().easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    lib().easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    // To find the connection's socket for `noteBytesReceived`.
    lib().easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &Transfer::onSocketOpened);
    lib().easy_setopt(easy, CURLOPT_SOCKOPTDATA, this);
    lib().easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Transfer::onConnected);
    lib().easy_setopt(easy, CURLOPT_PREREQDATA, this);

    if (method == "GET") {
      lib().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      lib().easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      sendsBody = true;
      lib().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      lib().easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
      if (method != "POST") lib().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    bool callerExpect = false;
    for (const auto& [name, value] : request.headers) {
      if (!isToken(name) || !isHeaderValue(value))
        return Error(foundation::kUrlErrorDomain, kUrlErrorUnknown,
                     "The request header \"" + name.substr(0, 64) + "\" is not valid.");
      std::string line;
      if (iequals(name, "Content-Length")) {
        line = name + ": " + std::to_string(sendsBody ? request.body.size() : 0);
      } else {
        if (iequals(name, "Expect")) callerExpect = true;
        // "Name;" is how curl sends a header with an empty value.
        line = value.empty() ? name + ";" : name + ": " + value;
      }
      curl_slist* grown = lib().slist_append(headerList, line.c_str());
      if (!grown) return urlError(kUrlErrorUnknown);
      headerList = grown;
    }
    // An empty "Expect:" keeps curl from sending "Expect: 100-continue" for larger bodies.
    if (!callerExpect) {
      curl_slist* grown = lib().slist_append(headerList, "Expect:");
      if (!grown) return urlError(kUrlErrorUnknown);
      headerList = grown;
    }
    lib().easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
    return Error();
  }
};

struct HttpClient::Core {
  ~Core();
  // A request answered on the main queue through the caller's `completion`, or (`done`, the
  // library's own) on the worker.
  RequestId start(HttpRequest request, Completion completion,
                  std::function<void(std::optional<HttpResponse>, Error)> done = nullptr);
  void cancel(RequestId id);
  // Tells the worker to end.
  void stop();
  void workerLoop();
  void addPending();
  void removeCancelled();
  void finish(RequestId id, std::optional<HttpResponse> response, Error error);
  void noteSent(Transfer& t);
  void followRedirect(Transfer& t, long status, std::string location);
  // Without libcurl: fails the request with `unavailable_` as a transfer's end would.
  RequestId failUnavailable(std::unique_ptr<Transfer> t);

  void* multi_ = nullptr;  // CURLM*; null when libcurl is unavailable
  std::string unavailable_;  // why libcurl is unavailable
  std::mutex mutex_;
  bool stopping_ = false;
  RequestId nextId_ = 1;
  std::vector<std::unique_ptr<Transfer>> pending_;     // guarded by mutex_
  std::vector<RequestId> cancelled_;                   // guarded by mutex_
  std::map<RequestId, std::unique_ptr<Transfer>> active_;  // worker thread only
  // Cancellation flags of requests whose completion has not run yet; shared with the
  // blocks posted to the main queue, which may outlive the client.
  const std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

HttpClient& HttpClient::shared() {
  static HttpClient* client = new HttpClient();
  return *client;
}

HttpClient::HttpClient() : core_(std::make_shared<Core>()) {
  // libcurl is opened with the first client (the first request), not with the program.
  if (!CurlLibrary::get(&core_->unavailable_)) return;
  core_->multi_ = lib().multi_init();
  if (!core_->multi_) {
    core_->unavailable_ = "libcurl could not make a transfer queue";
    return;
  }
  // The shared client lives on: its worker ends with the program's other threads.
  worker_.startUntilProgramEnd(
      "HttpClient", core_, [](std::shared_ptr<Core>& c) { c->workerLoop(); },
      [](std::shared_ptr<Core>& c) { c->stop(); });
}

void HttpClient::Core::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  if (multi_) lib().multi_wakeup(static_cast<CURLM*>(multi_));
}

HttpClient::~HttpClient() {
  core_->stop();
  worker_.join();
}

HttpClient::Core::~Core() {
  if (!multi_) return;
  for (auto& [id, t] : active_) lib().multi_remove_handle(static_cast<CURLM*>(multi_), t->easy);
  active_.clear();
  pending_.clear();
  lib().multi_cleanup(static_cast<CURLM*>(multi_));
}

HttpClient::RequestId HttpClient::send(HttpRequest request, Completion completion) {
  return core_->start(std::move(request), std::move(completion));
}

void HttpClient::cancel(RequestId id) { core_->cancel(id); }

HttpClient::RequestId HttpClient::Core::start(HttpRequest request, Completion completion,
                                        std::function<void(std::optional<HttpResponse>, Error)> done) {
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  t->completion = std::move(completion);
  t->delivery = done ? Delivery::Worker : Delivery::MainQueue;
  t->done = std::move(done);
  t->cancelled = std::make_shared<std::atomic<bool>>(false);
  t->followClock();
  if (!multi_) return failUnavailable(std::move(t));
  RequestId id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = t->id = nextId_++;
    {
      std::lock_guard<std::mutex> reg(registry_->mutex);
      registry_->flags[id] = t->cancelled;
    }
    pending_.push_back(std::move(t));
  }
  lib().multi_wakeup(static_cast<CURLM*>(multi_));
  return id;
}

HttpClient::RequestId HttpClient::Core::failUnavailable(std::unique_ptr<Transfer> t) {
  RequestId id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = t->id = nextId_++;
  }
  {
    std::lock_guard<std::mutex> reg(registry_->mutex);
    registry_->flags[id] = t->cancelled;
  }
  Error error(foundation::kUrlErrorDomain, kUrlErrorUnknown,
              "The request could not be sent: " + unavailable_ + ".");
  if (t->delivery == Delivery::Worker) {
    {
      std::lock_guard<std::mutex> reg(registry_->mutex);
      registry_->flags.erase(id);
    }
    t->done(std::nullopt, std::move(error));
    return id;
  }
  foundation::MainQueue::post([registry = registry_, id, flag = t->cancelled, completion = std::move(t->completion),
                               error = std::move(error)]() mutable {
    {
      std::lock_guard<std::mutex> reg(registry->mutex);
      registry->flags.erase(id);
    }
    if (!*flag) (void)completion.call({"HttpClient", "completion"}, std::nullopt, std::move(error));
  });
  return id;
}

void HttpClient::Core::cancel(RequestId id) {
  {
    std::lock_guard<std::mutex> reg(registry_->mutex);
    auto it = registry_->flags.find(id);
    if (it == registry_->flags.end()) return;
    *it->second = true;
    registry_->flags.erase(it);
  }
  std::unique_ptr<Transfer> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [id](const auto& t) { return t->id == id; });
    if (it != pending_.end()) {
      dropped = std::move(*it);
      pending_.erase(it);
    } else {
      cancelled_.push_back(id);
    }
  }
  if (multi_) lib().multi_wakeup(static_cast<CURLM*>(multi_));
}

std::optional<HttpResponse> HttpClient::sendSync(HttpRequest request, Error* error) {
  struct Outcome {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<HttpResponse> response;
    Error error;
  };
  auto outcome = std::make_shared<Outcome>();
  request.sent = nullptr;
  shared().core_->start(
      std::move(request),
      nullptr,
      [outcome](std::optional<HttpResponse> response, Error e) {
        std::lock_guard<std::mutex> lock(outcome->mutex);
        outcome->response = std::move(response);
        outcome->error = std::move(e);
        outcome->done = true;
        outcome->cv.notify_all();
      });
  // The worker ends every request within its time-outs, so this wait ends.
  std::unique_lock<std::mutex> lock(outcome->mutex);
  outcome->cv.wait(lock, [&] { return outcome->done; });
  if (!outcome->response) foundation::fail(error, outcome->error);
  return std::move(outcome->response);
}

std::optional<HttpResponse> HttpClient::getSync(const std::string& url, Duration timeout,
                                                Error* error) {
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.timeout = timeout;
  request.resourceTimeout = timeout;
  return sendSync(std::move(request), error);
}

void HttpClient::Core::addPending() {
  std::vector<std::unique_ptr<Transfer>> incoming;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    incoming.swap(pending_);
  }
  for (auto& t : incoming) {
    Error error = t->setUp();
    const RequestId id = t->id;
    active_[id] = std::move(t);
    if (error.isError()) {
      finish(id, std::nullopt, std::move(error));
      continue;
    }
    lib().multi_add_handle(static_cast<CURLM*>(multi_), active_[id]->easy);
  }
}

void HttpClient::Core::removeCancelled() {
  std::vector<RequestId> ids;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ids.swap(cancelled_);
  }
  for (RequestId id : ids) {
    auto it = active_.find(id);
    if (it == active_.end()) continue;
    lib().multi_remove_handle(static_cast<CURLM*>(multi_), it->second->easy);
    active_.erase(it);
  }
}

void HttpClient::Core::noteSent(Transfer& t) {
  if (t.sentNoted || !t.easy || !t.requestSent()) return;
  t.sentNoted = true;
  if (!t.request.sent || t.delivery != Delivery::MainQueue) return;
  foundation::MainQueue::post([flag = t.cancelled, sent = t.request.sent] {
    if (!*flag) (void)sent.call({"HttpClient", "sent"});
  });
}

void HttpClient::Core::finish(RequestId id, std::optional<HttpResponse> response, Error error) {
  auto it = active_.find(id);
  if (it == active_.end()) return;
  std::unique_ptr<Transfer> t = std::move(it->second);
  active_.erase(it);
  if (response && !t->sentNoted) {
    // An answer came, so the request went out even if no check saw it complete.
    t->sentNoted = true;
    if (t->request.sent && t->delivery == Delivery::MainQueue)
      foundation::MainQueue::post([flag = t->cancelled, sent = t->request.sent] {
        if (!*flag) (void)sent.call({"HttpClient", "sent"});
      });
  }
  lib().multi_remove_handle(static_cast<CURLM*>(multi_), t->easy);

  if (t->delivery == Delivery::Worker) {
    {
      std::lock_guard<std::mutex> reg(registry_->mutex);
      registry_->flags.erase(id);
    }
    if (!*t->cancelled) t->done(std::move(response), std::move(error));
    return;
  }
  foundation::MainQueue::post([registry = registry_, id, flag = t->cancelled,
                               completion = std::move(t->completion),
                               response = std::move(response), error = std::move(error)]() mutable {
    {
      std::lock_guard<std::mutex> reg(registry->mutex);
      registry->flags.erase(id);
    }
    if (!*flag) (void)completion.call({"HttpClient", "completion"}, std::move(response), std::move(error));
  });
}

void HttpClient::Core::followRedirect(Transfer& t, long status, std::string location) {
  if (t.redirects >= kMaxRedirects)
    return finish(t.id, std::nullopt, urlError(kUrlErrorHTTPTooManyRedirects));
  const std::string scheme = schemeOf(location);
  if (scheme != "http" && scheme != "https")
    return finish(t.id, std::nullopt, urlError(kUrlErrorUnsupportedURL));
  // Never into clear text, whatever the request itself allowed.
  if (scheme == "http")
    return finish(t.id, std::nullopt, urlError(kUrlErrorAppTransportSecurityRequiresSecureConnection));
  if (!allows(t.request.protocols, scheme))
    return finish(t.id, std::nullopt, schemeRefused(t.request.protocols, scheme));

  // 301, 302 and 303 ask for a GET of another resource: for anything but a GET or HEAD that
  // is not the request, and its answer would not be the request's answer. 307 and 308 repeat
  // the request as it was, body included.
  HttpRequest& r = t.request;
  const std::string method = r.method.empty() ? "GET" : r.method;
  if ((status == 301 || status == 302 || status == 303) && method != "GET" && method != "HEAD")
    return finish(t.id, std::nullopt,
                  Error(foundation::kUrlErrorDomain, kUrlErrorBadServerResponse,
                        "The server answered with a redirect (HTTP " + std::to_string(status) +
                            ") that does not repeat the request; it was not followed."));
  // What another origin answers is not the request's answer, and the request's body and
  // credentials are not handed to it.
  if (originOf(location) != originOf(r.url))
    return finish(t.id, std::nullopt,
                  Error(foundation::kUrlErrorDomain, kUrlErrorBadServerResponse,
                        "The server redirected the request to another origin; it was not followed."));
  r.url = std::move(location);

  lib().multi_remove_handle(static_cast<CURLM*>(multi_), t.easy);
  t.release();
  t.response = HttpResponse();
  t.localPort = -1;
  t.lastReceived = 0;
  t.sendsBody = false;
  t.errorText[0] = 0;
  ++t.redirects;
  t.touch();
  Error error = t.setUp();
  if (error.isError()) return finish(t.id, std::nullopt, std::move(error));
  lib().multi_add_handle(static_cast<CURLM*>(multi_), t.easy);
}

void HttpClient::Core::workerLoop() {
  CURLM* multi = static_cast<CURLM*>(multi_);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
    addPending();
    removeCancelled();

    int running = 0;
    lib().multi_perform(multi, &running);

    int left = 0;
    while (CURLMsg* msg = lib().multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      lib().easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
      if (!t) continue;
      const CURLcode rc = msg->data.result;
      if (rc == CURLE_OK) {
        long status = 0;
        char* location = nullptr;
        lib().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        lib().easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &location);
        if (isRedirect(status) && location && *location) {
          followRedirect(*t, status, location);
          continue;
        }
        // A whole FTP download is the file, as a 200 answer would be.
        t->response.status = t->ftp ? 200 : static_cast<int>(status);
        finish(t->id, std::move(t->response), Error());
      } else {
        noteSent(*t);
        long osErrno = 0;
        lib().easy_getinfo(t->easy, CURLINFO_OS_ERRNO, &osErrno);
        finish(t->id, std::nullopt,
               t->tooLarge ? urlError(kUrlErrorDataLengthExceedsMaximum) : errorForCurl(rc, osErrno, t->errorText));
      }
    }

    // The time-outs are ours, on the foundation clock, so that tests can run them on a
    // manual clock; curl's own timers only drive its protocol work.
    std::optional<MonoTime> next;
    bool manual = false;
    MonoTime now{};
    for (auto it = active_.begin(); it != active_.end();) {
      Transfer& t = *it->second;
      ++it;
      t.followClock();
      noteSent(t);
      t.noteBytesReceived();
      now = t.clock->now();
      const MonoTime deadline = t.deadline();
      if (now >= deadline) {
        finish(t.id, std::nullopt, urlError(kUrlErrorTimedOut));
        continue;
      }
      if (t.clock->isManual()) {
        manual = true;
      } else if (!next || deadline < *next) {
        next = deadline;
      }
    }

    long curlWait = -1;
    lib().multi_timeout(multi, &curlWait);
    // With no request the worker sleeps until `send`, `cancel` or the destructor wakes it:
    // nothing wakes it while nothing happens.
    constexpr long kUntilWoken = std::numeric_limits<int>::max();
    long waitMs = active_.empty() ? kUntilWoken : (curlWait < 0 ? 1000 : curlWait);
    if (manual) waitMs = std::min(waitMs, 5L);
    if (next) {
      auto untilDeadline =
          std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::current().now()).count();
      waitMs = std::min<long>(waitMs, std::clamp<long long>(untilDeadline, 0, kUntilWoken));
    }
    lib().multi_poll(multi, nullptr, 0, static_cast<int>(std::min(waitMs, kUntilWoken)), nullptr);
  }
}

}  // namespace net
