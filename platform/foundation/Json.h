#pragma once
// JSON reading and writing. Records are `nlohmann::json` (keys sorted); where the order of
// keys on the wire matters, build an `nlohmann::ordered_json` and write that.

#include <nlohmann/json_fwd.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"

namespace foundation {

// How deep arrays and objects may nest in text read from outside the process (a server's
// answer, a device's record, a file). Anything that walks a value by recursion (copying,
// comparing, writing it out) stays shallow on values read with this bound.
inline constexpr size_t kMaxJsonDepth = 64;

// Reads JSON text. On malformed text returns nothing and fills `error` with the position.
// Text whose arrays and objects nest deeper than `maxDepth` (counted as `jsonNestingDepth`
// counts) is refused the same way, with an error that says so.
// `onElement`, when given, is called with each element of a top-level array as soon as it is
// read, in order (it may change the element; the reading goes on whatever it does). Text that
// is then found malformed gives nothing, as without it.
using JsonElementHook = std::function<void(nlohmann::json& element)>;
std::optional<nlohmann::json> parseJson(std::string_view text, Error* error = nullptr,
                                        size_t maxDepth = kMaxJsonDepth, const JsonElementHook& onElement = {});
std::optional<nlohmann::ordered_json> parseOrderedJson(std::string_view text, Error* error = nullptr,
                                                       size_t maxDepth = kMaxJsonDepth);

// The deepest nesting of arrays and objects in JSON text (brackets inside strings, and
// after a NUL byte that ends the text, do not count); linear and without recursion, so a caller can refuse text too deep to walk.
size_t jsonNestingDepth(std::string_view text);
// The same count for a value: 0 for a scalar, 1 for an array or object of scalars. Walked
// with a list of its own, not by recursion, and stopped once past `limit`, so it is safe
// on a value of any depth (then returns `limit + 1`).
size_t jsonValueDepth(const nlohmann::json& value, size_t limit = SIZE_MAX);

// Whether `text` is well-formed UTF-8 (no stray or cut bytes, no overlong forms, no
// surrogates, nothing past U+10FFFF): the texts JSON text can carry unchanged.
bool isUtf8(std::string_view text);

// The one way a value is written out as JSON text, whatever it is for (a post, a file, a
// log line): a byte of a string that is not UTF-8 is written as U+FFFD, never refused, so a
// name or serial number a device or the application hands in cannot stop what carries it.
// (The checks by type, tools/checks/KestraChecks.cpp, keep every other writer out.)
// Pretty-printed text, `indent` spaces a level.
std::string prettyJson(const nlohmann::json& value, int indent = 2);
std::string prettyJson(const nlohmann::ordered_json& value, int indent = 2);
// Compact text.
std::string compactJson(const nlohmann::json& value);
std::string compactJson(const nlohmann::ordered_json& value);

}  // namespace foundation
