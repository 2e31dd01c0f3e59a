// Feeds arbitrary bytes to the reader of a server's own words in a failed answer: the text
// of a SOAP fault (1.1 or 1.2) or the visible text of an HTML error page. It must give
// nothing or a tidy text (one space between words, none at the ends, no other white space)
// of at most the limit, never crash nor read outside the answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/core/SoapAnswer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  const auto text = orvo::soapFaultText(answer);
  if (!text) return 0;
  if (text->empty() || text->size() > orvo::kFaultTextLimit) std::abort();
  if (text->front() == ' ' || text->back() == ' ' || text->find("  ") != std::string::npos) std::abort();
  if (text->find_first_of("\t\n\v\f\r") != std::string::npos) std::abort();
  return 0;
}
