// The user-interface-free half of JsonClass: reading and writing.
#include "app/core/JsonClass.h"

#include <nlohmann/json.hpp>

#include "platform/foundation/Json.h"

namespace orvo {

// Fails in two ways, with `error` written only then: the parser's own error is copied when the
// text is malformed, and a value that parses but is neither object nor array, such as `5`, gets
// code 3840. The caller may pass no `error`.
std::optional<nlohmann::json> JsonClass::readJSON(std::string_view text, foundation::Error* error,
                                                  const foundation::JsonElementHook& onElement) {
  foundation::Error e;
  auto value = foundation::parseJson(text, &e, foundation::kMaxJsonDepth, onElement);
  if (!value) {
    if (error) *error = e;
    return std::nullopt;
  }
  if (!value->is_object() && !value->is_array()) {
    foundation::fail(error, {foundation::kJsonErrorDomain, 3840,
                             "JSON text did not start with array or object."});
    return std::nullopt;
  }
  return value;
}

std::string JsonClass::setJSONstringFromObj(const nlohmann::json& object) {
  return foundation::prettyJson(object);
}

}  // namespace orvo
