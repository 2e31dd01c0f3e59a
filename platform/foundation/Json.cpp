#include "platform/foundation/Json.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace foundation {

namespace {

// The length of the well-formed UTF-8 sequence of two or more bytes at `q` (of `left` bytes),
// or 0.
size_t utf8SequenceLength(const unsigned char* q, size_t left) {
  auto in = [&](size_t i, unsigned lo, unsigned hi) { return i < left && q[i] >= lo && q[i] <= hi; };
  const unsigned c = q[0];
  if (c >= 0xC2 && c <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (c == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (c == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

}  // namespace

bool isUtf8(std::string_view text) {
  const auto* q = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    if (q[i] < 0x80) {
      ++i;
      continue;
    }
    const size_t n = utf8SequenceLength(q + i, text.size() - i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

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

// The reader of `parseJson`: one pass over the text that builds the value in place. It takes
// what the library's reader takes and builds what it builds (the fuzz target compares the
// two): the same grammar, strings checked as UTF-8 with their escapes and surrogate pairs,
// whole numbers as unsigned or signed 64-bit values and anything else (or too large) as a
// double, a repeated key keeping its last value, a byte order mark at the start skipped and a
// NUL byte outside a string taken for the end of the text. It is faster than the library's
// reader because a string without escapes is copied once, straight from the text into the
// value, keys are put at the end of their object without a search (writers send them in
// order), and no token is kept for messages. Iterative: nesting depth costs heap, not stack.
// Stops at the first array or object that would nest deeper than `maxDepth`, so no caller is
// handed a value too deep to walk.
class Reader {
 public:
  using json = nlohmann::json;
  Reader(std::string_view text, size_t maxDepth, const JsonElementHook& onElement)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), maxDepth_(maxDepth),
        onElement_(onElement) {}

  bool read(json& root) {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    json* slot = &root;
    for (;;) {
      // A value goes to `slot`.
      skipSpace();
      if (atEnd()) return fail("unexpected end of input; expected a value");
      const char c = *p_;
      if (c == '{' || c == '[') {
        if (stack_.size() >= maxDepth_) {
          tooDeep_ = true;
          return false;
        }
        ++p_;
        const bool object = c == '{';
        *slot = object ? json(json::value_t::object) : json(json::value_t::array);
        stack_.push_back(slot);
        skipSpace();
        if (!atEnd() && *p_ == (object ? '}' : ']')) {
          ++p_;
          stack_.pop_back();
        } else {
          slot = object ? memberSlot() : arraySlot();
          if (!slot) return false;
          continue;
        }
      } else if (!scalar(*slot)) {
        return false;
      }
      // The value is complete: on to the next one in the innermost open array or object.
      for (;;) {
        // Each turn starts with a value just completed, whose container is the innermost open one.
        if (onElement_ && stack_.size() == 1 && stack_.front() == &root && root.is_array())
          onElement_(root.get_ref<json::array_t&>().back());
        if (stack_.empty()) {
          skipSpace();
          if (!atEnd()) return fail("unexpected text after the value");
          return true;
        }
        json* top = stack_.back();
        const bool object = top->is_object();
        skipSpace();
        if (atEnd()) return fail(object ? "unexpected end of input; expected ',' or '}'"
                                        : "unexpected end of input; expected ',' or ']'");
        if (*p_ == ',') {
          ++p_;
          slot = object ? memberSlot() : arraySlot();
          if (!slot) return false;
          break;
        }
        if (*p_ == (object ? '}' : ']')) {
          ++p_;
          stack_.pop_back();
          continue;
        }
        return fail(object ? "expected ',' or '}'" : "expected ',' or ']'");
      }
    }
  }

  bool tooDeep() const { return tooDeep_; }
  const std::string& error() const { return error_; }

 private:
  // The text ends at its end or at a NUL byte outside a string, as for the library's reader.
  bool atEnd() const { return p_ == end_ || *p_ == '\0'; }

  void skipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool fail(std::string_view what) {
    size_t line = 1, column = 1;
    for (const char* q = begin_; q < p_; ++q) {
      if (*q == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    error_ = "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
             std::string(what);
    return false;
  }

  json* arraySlot() {
    auto& array = stack_.back()->get_ref<json::array_t&>();
    array.emplace_back();
    return &array.back();
  }

  // Reads `"key" :` and gives the key's place in the open object.
  json* memberSlot() {
    skipSpace();
    if (atEnd()) return fail("unexpected end of input; expected a key"), nullptr;
    if (*p_ != '"') return fail("expected a key (a string)"), nullptr;
    ++p_;
    const char* from = p_;
    if (!scanString()) return nullptr;
    auto& object = stack_.back()->get_ref<json::object_t&>();
    auto it = escaped_ ? object.emplace_hint(object.end(), scratch_, nullptr)
                       : object.emplace_hint(object.end(), std::string(from, size_t(p_ - 1 - from)), nullptr);
    it->second = nullptr;  // a repeated key: the later value wins
    skipSpace();
    if (atEnd()) return fail("unexpected end of input; expected ':'"), nullptr;
    if (*p_ != ':') return fail("expected ':'"), nullptr;
    ++p_;
    return &it->second;
  }

  bool scalar(json& slot) {
    const char c = *p_;
    if (c == '"') {
      ++p_;
      const char* from = p_;
      if (!scanString()) return false;
      slot = escaped_ ? json::string_t(scratch_) : json::string_t(from, size_t(p_ - 1 - from));
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number(slot);
    if (literal("true")) return slot = true, true;
    if (literal("false")) return slot = false, true;
    if (literal("null")) return slot = nullptr, true;
    return fail("unexpected character; expected a value");
  }

  bool literal(std::string_view word) {
    if (size_t(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool number(json& slot) {
    const char* from = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !digit(*p_)) return fail("invalid number; expected a digit");
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    bool whole = true;
    if (p_ != end_ && *p_ == '.') {
      whole = false;
      ++p_;
      if (p_ == end_ || !digit(*p_)) return fail("invalid number; expected a digit after '.'");
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      whole = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !digit(*p_)) return fail("invalid number; expected a digit in the exponent");
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (whole) {
      if (negative) {
        std::int64_t v = 0;
        if (auto r = std::from_chars(from, p_, v); r.ec == std::errc() && r.ptr == p_) return slot = v, true;
      } else {
        std::uint64_t v = 0;
        if (auto r = std::from_chars(from, p_, v); r.ec == std::errc() && r.ptr == p_) return slot = v, true;
      }
    }
    // A fraction, an exponent, or a whole number too large for 64 bits: a double.
    double d = 0;
    if (auto r = std::from_chars(from, p_, d); r.ec == std::errc() && r.ptr == p_) return slot = d, true;
    // Out of the double's range: what the C library makes of it, read with the decimal point
    // of the current locale as the library's reader does. Too small is zero (or a subnormal);
    // too large is refused, as the library refuses it.
    std::string token(from, p_);
    const char point = *std::localeconv()->decimal_point;
    std::replace(token.begin(), token.end(), '.', point);
    d = std::strtod(token.c_str(), nullptr);
    if (!std::isfinite(d)) {
      p_ = from;
      return fail("number overflow");
    }
    slot = d;
    return true;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u"; -1 when they are not.
  int code4() {
    if (end_ - p_ < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex(p_[i]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    p_ += 4;
    return v;
  }

  static void putUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }

  // The length of the well-formed UTF-8 sequence of two or more bytes at `p_`, or 0.
  size_t utf8Length() const {
    return utf8SequenceLength(reinterpret_cast<const unsigned char*>(p_), size_t(end_ - p_));
  }

  // Reads a string's text after its opening quote, up to and past its closing quote. Without
  // escapes the text lies between the quotes; with them it is decoded into `scratch_`.
  bool scanString() {
    escaped_ = false;
    const char* run = p_;  // the start of the text not yet put in `scratch_`
    for (;;) {
      while (p_ != end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
        ++p_;
      }
      if (p_ == end_) return fail("unexpected end of input; the string is not closed");
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        if (escaped_) scratch_.append(run, p_);
        ++p_;
        return true;
      }
      if (c < 0x20) return fail("invalid string: a control character must be escaped");
      if (c >= 0x80) {
        const size_t n = utf8Length();
        if (n == 0) return fail("invalid string: ill-formed UTF-8");
        p_ += n;
        continue;
      }
      // A backslash.
      if (!escaped_) {
        escaped_ = true;
        scratch_.clear();
      }
      scratch_.append(run, p_);
      ++p_;
      if (p_ == end_) return fail("unexpected end of input; the escape is not complete");
      switch (*p_++) {
        case '"': scratch_ += '"'; break;
        case '\\': scratch_ += '\\'; break;
        case '/': scratch_ += '/'; break;
        case 'b': scratch_ += '\b'; break;
        case 'f': scratch_ += '\f'; break;
        case 'n': scratch_ += '\n'; break;
        case 'r': scratch_ += '\r'; break;
        case 't': scratch_ += '\t'; break;
        case 'u': {
          const int first = code4();
          if (first < 0) return fail("invalid string: '\\u' must be followed by 4 hex digits");
          std::uint32_t cp = std::uint32_t(first);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
              return fail("invalid string: a high surrogate must be followed by a low surrogate");
            p_ += 2;
            const int second = code4();
            if (second < 0xDC00 || second > 0xDFFF)
              return fail("invalid string: a high surrogate must be followed by a low surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (std::uint32_t(second) - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail("invalid string: a low surrogate must follow a high surrogate");
          }
          putUtf8(scratch_, cp);
          break;
        }
        default: return --p_, fail("invalid string: unknown escape");
      }
      run = p_;
    }
  }

  const char* const begin_;
  const char* p_;
  const char* const end_;
  const size_t maxDepth_;
  const JsonElementHook& onElement_;
  bool tooDeep_ = false;
  bool escaped_ = false;
  std::string scratch_;
  std::vector<json*> stack_;
  std::string error_;
};

}  // namespace

std::optional<nlohmann::json> parseJson(std::string_view text, Error* error, size_t maxDepth,
                                        const JsonElementHook& onElement) {
  nlohmann::json value;
  Reader reader(text, maxDepth, onElement);
  bool ok = false;
  try {
    ok = reader.read(value);
  } catch (const std::exception& e) {
    fail(error, Error(kJsonErrorDomain, 3840, e.what()));
    return std::nullopt;
  }
  if (reader.tooDeep()) {
    fail(error, tooDeepError(maxDepth));
    return std::nullopt;
  }
  if (!ok) {
    fail(error, Error(kJsonErrorDomain, 3840,
                      "The data couldn't be read because it isn't in the correct format. (" + reader.error() + ")"));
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

std::string prettyJson(const nlohmann::json& v, int indent) {
  return v.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string prettyJson(const nlohmann::ordered_json& v, int indent) {
  return v.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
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
    } else if (c == '\0') {
      break;  // the end of the text for the readers too: what follows is never read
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
