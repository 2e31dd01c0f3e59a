/*
 * Turns cart lines and stored rows into the texts that an order request carries. Both save forms
 * share one builder and differ only by its edit flag, while the style list has its own loop and
 * copies values with their JSON types kept. The priority functions work as a pair: an entry is
 * built from a row, then parsed back to check that its code survives. Nothing is kept between
 * calls, so they can run in any order.
 */
#include "app/orders/OrderSaveItems.h"

#include <nlohmann/json.hpp>

#include "app/core/JsonClass.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Values.h"

namespace orvo {

using nlohmann::json;

namespace {

// Absent and null both give an empty text, and a value that is not a string goes through
// compactJson, so every field built from it is a JSON string whatever type the cart held.
std::string itemField(const json& line, const char* key) {
  auto it = line.find(key);
  if (it == line.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : foundation::compactJson(*it);
}

std::string saveItems(const json& cart, bool dupItemHandling, bool edit) {
  json out = json::array();
  for (const auto& line : cart) {
    if (!line.is_object()) continue;
    json o{{"Barcode", itemField(line, "Barcode")},
           {"Style", itemField(line, "Style")},
           {"Color", itemField(line, "Color")},
           {"SizeCode", itemField(line, "SizeCode")},
           {"Prepack", itemField(line, "Kind") == "bundle" ? itemField(line, "Bundle") : std::string()},
           {"Qty", itemField(line, "Qty")},
           {"Price", itemField(line, "Price")},
           {"DupItemHandling", dupItemHandling ? "True" : "False"}};
    if (edit) o["Id"] = itemField(line, "Id");
    // The key's presence decides, not its value: a null BeforeOrderNum is sent as an empty text
    // even on an edit.
    if (line.contains("BeforeOrderNum"))
      o["BeforeOrderNum"] = itemField(line, "BeforeOrderNum");
    else if (edit)
      o["BeforeOrderNum"] = "[]";
    out.push_back(std::move(o));
  }
  return JsonClass::setJSONstringFromObj(out);
}

}  // namespace

std::string orderItemsStyleColorJson(const json& cart) {
  json out = json::array();
  for (const auto& line : cart) {
    json o = json::object();
    // A line that is not an object still adds {}, so entry n stays cart line n; saveItems drops
    // such a line instead.
    if (line.is_object())
      for (const char* key : {"Style", "Color", "SizeCode", "Bundle"}) {
        auto it = line.find(key);
        if (it == line.end() || it->is_null()) break;
        o[key] = *it;
      }
    out.push_back(std::move(o));
  }
  return JsonClass::setJSONstringFromObj(out);
}

std::string insertOrderItemsJson(const json& cart, bool dupItemHandling) {
  return saveItems(cart, dupItemHandling, false);
}

std::string editOrderItemsJson(const json& cart, bool dupItemHandling) { return saveItems(cart, dupItemHandling, true); }

std::string customerPriorityCodeFromText(const std::string& text) {
  const size_t end = text.find("] ");
  if (end == std::string::npos) return text;
  // In "[A1] Rush" the match is at 3, so substr(1, 2) gives "A1". With a match at 0, end - 1 would
  // wrap to the largest size_t and return the rest of the text.
  return end == 0 ? std::string() : text.substr(1, end - 1);
}

std::optional<std::string> storedRowValue(const json& row, const char* key) {
  const json* value = &row;
  if (row.is_object()) {
    const auto it = row.find(key);
    if (it == row.end()) return std::nullopt;
    value = &*it;
  }
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number()) return foundation::textValue(*value);
  return std::nullopt;
}

std::optional<std::string> customerPriorityEntry(const json& row) {
  const auto code = storedRowCode(row);
  if (!code) return std::nullopt;
  if (code->empty()) return std::string();
  const std::string description = row.is_object() ? storedRowValue(row, "Description").value_or("") : "";
  const std::string entry = "[" + *code + "] " + description;
  // A code "A] B" makes "[A] B] ", which reads back as "A", so the row is refused.
  if (customerPriorityCodeFromText(entry) != *code) return std::nullopt;
  return entry;
}

std::string memoForSending(const std::string& text) {
  if (text == kMemoPlaceholder) return {};
  std::string out = text;
  for (auto& ch : out) {
    if (ch == '<') ch = '[';
    else if (ch == '>') ch = ']';
  }
  return out;
}

}  // namespace orvo
