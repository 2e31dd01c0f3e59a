// Feeds arbitrary bytes to the small decoders of stored and device texts: the agent's stored
// secrets (Base64 of UTF-8), the screen size of a display mode, the key texts of the card
// keys (hexadecimal pairs), the card-key configuration file, the JSON reader that keeps the order of keys and the form check of
// an amount from the back office. Each must give a value or nothing, never crash, and what it
// gives must hold what the text said.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/core/ServerValues.h"
#include "app/payments/AESExtention.h"
#include "platform/foundation/Json.h"
#include "sdk/agent/SSInfo.h"
#include "sdk/agent/VexaHelper.h"

namespace small_decoders {

// Comparing values walks them recursively: only texts this shallow are compared.
constexpr size_t kCompareDepth = 200;

void secret(const std::string& text) {
  const auto decoded = kestra::VexaSecret::decodeSecret(text);
  if (!decoded) return;
  if (!kestra::VexaHelper::isValidUtf8(*decoded)) std::abort();
  // What was decoded encodes to a text that decodes to it again (an empty secret encodes to
  // nothing: it is not stored).
  if (decoded->empty()) return;
  const auto again = kestra::VexaSecret::decodeSecret(kestra::VexaSecret::encodeSecret(decoded));
  if (again != decoded) std::abort();
}

void screenSize(std::string_view text) {
  const auto size = kestra::parseScreenSize(text);
  if (!size) return;
  if (size->first < 1 || size->second < 1) std::abort();
  if (text.find(std::to_string(size->first)) == std::string_view::npos ||
      text.find(std::to_string(size->second)) == std::string_view::npos)
    std::abort();
}

void hexString(const std::string& text) {
  const auto bytes = orvo::AESExtention::decodeHexString(text);
  if (bytes.size() != text.size() / 2) std::abort();
  const bool hex = std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
  if (!hex || text.size() % 2 != 0) return;
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (orvo::AESExtention::hexEncode(bytes) != lower) std::abort();
}

void orderedJson(std::string_view text) {
  const auto ordered = foundation::parseOrderedJson(text);
  const auto plain = foundation::parseJson(text);
  if (ordered.has_value() != plain.has_value()) std::abort();
  if (!ordered || foundation::jsonNestingDepth(text) > kCompareDepth) return;
  // The same value read both ways.
  if (nlohmann::json(*ordered) != *plain) std::abort();
}

// Whether a text is an amount is told as reading it as an amount tells it.
void amount(const std::string& text) {
  const nlohmann::json value = text;
  for (const bool negative : {false, true})
    if (orvo::server_values::amountForm(value, negative) != orvo::server_values::moneyText(value, negative).has_value())
      std::abort();
}

// The card-key file sets one word of letters, which stands on a line of its own as
// "word=<it>"; or it is refused with a reason that never holds the text of a line.
void cipherWord(const std::string& text) {
  std::string why;
  const auto word = orvo::cardCipherWordOf(text, &why);
  if (!word) {
    // Refused with a reason that names no word the text holds.
    if (why.empty()) std::abort();
    for (std::size_t at = text.find("word="); at != std::string::npos; at = text.find("word=", at + 1)) {
      const std::string candidate = text.substr(at + 5, orvo::kCardCipherWordLength);
      const bool letters = candidate.size() == orvo::kCardCipherWordLength &&
                           std::all_of(candidate.begin(), candidate.end(),
                                       [](unsigned char c) { return c < 0x80 && std::isalpha(c) != 0; });
      if (letters && why.find(candidate) != std::string::npos) std::abort();
    }
    return;
  }
  if (word->size() != orvo::kCardCipherWordLength) std::abort();
  if (!std::all_of(word->begin(), word->end(), [](unsigned char c) { return std::isalpha(c) != 0 && c < 0x80; }))
    std::abort();
  if (text.find("word=" + *word) == std::string::npos) std::abort();
}

}  // namespace small_decoders

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  small_decoders::secret(text);
  small_decoders::screenSize(text);
  small_decoders::hexString(text);
  small_decoders::cipherWord(text);
  small_decoders::orderedJson(text);
  small_decoders::amount(text);
  return 0;
}
