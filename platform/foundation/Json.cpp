#include "platform/foundation/Json.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace foundation {

namespace {
template <class J>
std::optional<J> parseAny(std::string_view text, Error* error) {
  try {
    return J::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    fail(error, Error(kJsonErrorDomain, 3840,
                      "The data couldn't be read because it isn't in the correct format. (" +
                          std::string(e.what()) + ")"));
  } catch (const std::exception& e) {
    fail(error, Error(kJsonErrorDomain, 3840, e.what()));
  }
  return std::nullopt;
}

Error tooDeepError(size_t maxDepth) {
  return Error(kJsonErrorDomain, 3840,
               "The data couldn't be read because it is nested deeper than " + std::to_string(maxDepth) +
                   " levels.");
}
}  // namespace

namespace {

// Builds the value from the reader's events as the library's own builder does, but puts each
// key in place with a hint (writers send keys in sorted order, so most keys go to the end
// without a search), which makes reading large answers faster. Texts are copied, not moved:
// the reader reuses its token buffer. Duplicate keys keep the last value, as the library's
// builder does. Iterative: nesting depth costs heap, not stack. Stops at the first array or
// object that would nest deeper than `maxDepth`, so no caller is handed a value too deep to walk.
class DomBuilder {
 public:
  using json = nlohmann::json;
  DomBuilder(json& root, size_t maxDepth) : root_(root), maxDepth_(maxDepth) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(json::number_integer_t v) { return put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return put(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(v); }
  bool string(json::string_t& v) { return put(v); }
  bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }
  bool start_object(std::size_t) {
    if (!deeperAllowed()) return false;
    stack_.push_back(put(json::value_t::object));
    return true;
  }
  bool key(json::string_t& k) {
    auto& object = stack_.back()->get_ref<json::object_t&>();
    // Writers mostly send keys in sorted order: try the end first.
    auto it = object.emplace_hint(object.end(), k, json());
    it->second = json();  // a repeated key: the later value wins
    slot_ = &it->second;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (!deeperAllowed()) return false;
    stack_.push_back(put(json::value_t::array));
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }
  const std::string& error() const { return error_; }
  bool tooDeep() const { return tooDeep_; }

 private:
  bool deeperAllowed() {
    if (stack_.size() < maxDepth_) return true;
    tooDeep_ = true;
    return false;
  }

  template <class V>
  json* put(V&& v) {
    if (stack_.empty()) {
      root_ = json(std::forward<V>(v));
      return &root_;
    }
    json* top = stack_.back();
    if (top->is_array()) {
      auto& array = top->get_ref<json::array_t&>();
      array.emplace_back(std::forward<V>(v));
      return &array.back();
    }
    *slot_ = json(std::forward<V>(v));
    return slot_;
  }

  json& root_;
  const size_t maxDepth_;
  bool tooDeep_ = false;
  std::vector<json*> stack_;
  json* slot_ = nullptr;
  std::string error_;
};

}  // namespace

std::optional<nlohmann::json> parseJson(std::string_view text, Error* error, size_t maxDepth) {
  nlohmann::json value;
  DomBuilder builder(value, maxDepth);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    fail(error, Error(kJsonErrorDomain, 3840, e.what()));
    return std::nullopt;
  }
  if (builder.tooDeep()) {
    fail(error, tooDeepError(maxDepth));
    return std::nullopt;
  }
  if (!ok) {
    fail(error, Error(kJsonErrorDomain, 3840,
                      "The data couldn't be read because it isn't in the correct format. (" + builder.error() + ")"));
    return std::nullopt;
  }
  return value;
}

std::optional<nlohmann::ordered_json> parseOrderedJson(std::string_view text, Error* error,
                                                       size_t maxDepth) {
  if (jsonNestingDepth(text) > maxDepth) {
    fail(error, tooDeepError(maxDepth));
    return std::nullopt;
  }
  return parseAny<nlohmann::ordered_json>(text, error);
}

std::string prettyJson(const nlohmann::json& v) {
  return v.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string prettyJson(const nlohmann::ordered_json& v) {
  return v.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
std::string compactJson(const nlohmann::json& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string compactJson(const nlohmann::ordered_json& v) {
  return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

size_t jsonValueDepth(const nlohmann::json& value, size_t limit) {
  std::vector<std::pair<const nlohmann::json*, size_t>> pending{{&value, 0}};
  size_t deepest = 0;
  while (!pending.empty()) {
    const auto [v, depth] = pending.back();
    pending.pop_back();
    if (!v->is_structured()) continue;
    if (depth + 1 > limit) return limit + 1;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *v) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

size_t jsonNestingDepth(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace foundation
