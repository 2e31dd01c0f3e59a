// Feeds arbitrary bytes to the HTTP client's reader of an answer's header block, one line at a
// time as the connection hands them over (each up to and with its LF). Whatever the server
// sent, every header kept has an HTTP token as its name and a value without line breaks, NUL
// or blanks at its ends, and only the lines after the last status line count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/net/HttpClient.h"

namespace http_header {

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 32 || c >= 127 || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
  return true;
}

bool isTidyValue(std::string_view s) {
  if (s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
  return s.empty() || (s.front() != ' ' && s.front() != '\t' && s.back() != ' ' && s.back() != '\t');
}

}  // namespace http_header

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view block(reinterpret_cast<const char*>(data), size);
  net::HttpHeaders headers;
  net::HeaderLineReader reader(headers);
  size_t linesSinceStatus = 0;
  for (size_t start = 0; start < block.size();) {
    const size_t end = std::min(block.find('\n', start), block.size() - 1) + 1;
    const std::string_view line = block.substr(start, end - start);
    reader.add(line);
    linesSinceStatus = line.starts_with("HTTP/") ? 0 : linesSinceStatus + 1;
    start = end;
  }
  if (headers.size() > linesSinceStatus) std::abort();
  for (const auto& [name, value] : headers)
    if (!http_header::isToken(name) || !http_header::isTidyValue(value)) std::abort();
  return 0;
}
