// Feeds arbitrary bytes as a back-office answer to the application's reading step, the one
// every screen's answer goes through before its answer method sees it. The input's first line
// picks the operation (a declared one by its name, any other line one of the declared ones,
// an empty line one without declared forms), its next byte the reading (JSON, result text,
// the body as it came), and the rest is the answer's body.
//
// The reading must decide without crashing: a server fault is only read where there is no
// result, an object only where JSON was asked for and read, a refused answer's message names
// its operation, and an answer let through holds the forms of its operation (checked again,
// it passes unchanged). The step with its alerts gives the same answer and shows exactly the
// alerts of what it met ("Error" for a broken envelope, "JSON Error" for a text that is no
// JSON), which are dismissed again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/AnswerForms.h"
#include "app/core/ScreenRequest.h"
#include "platform/ui/AlertView.h"

namespace screen_answer {

std::string operationFor(std::string_view line) {
  if (line.empty()) return "Unlisted";
  const auto& table = orvo::answer_forms::table();
  if (orvo::answer_forms::formsOf(line)) return std::string(line);
  size_t sum = 0;
  for (unsigned char c : line) sum += c;
  return std::string(table[sum % table.size()].operation);
}

}  // namespace screen_answer

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  if (newline == std::string_view::npos || newline + 1 >= input.size()) return -1;
  const std::string operation = screen_answer::operationFor(input.substr(0, newline));
  const auto mode = static_cast<orvo::AnswerReading>(static_cast<unsigned char>(input[newline + 1]) % 3);
  const std::string body(input.substr(newline + 2));

  const auto r = orvo::readQuietly(body, operation, mode);
  if (r.answer.data != body) std::abort();
  if (mode == orvo::AnswerReading::Raw &&
      (r.answer.text || r.answer.object || r.serverFault || r.xmlFailure.failed || r.wrongValue))
    std::abort();
  if (r.serverFault && (r.answer.text || r.serverFault->empty())) std::abort();
  const bool read = mode == orvo::AnswerReading::Json && r.answer.text && !r.jsonError;
  if (r.answer.object.has_value() != read) std::abort();
  if (r.wrongValue && r.wrongValue->find(operation) == std::string::npos) std::abort();
  if (r.answer.object && !r.wrongValue) {
    nlohmann::json again = *r.answer.object;
    if (orvo::answer_forms::checkAnswer(operation, again) || again != *r.answer.object) std::abort();
  }

  const auto shown = orvo::readRequestAnswer(body, operation, mode);
  if (shown.data != r.answer.data || shown.text != r.answer.text || shown.object != r.answer.object) std::abort();
  std::vector<std::string> titles;
  if (r.xmlFailure.failed) titles.push_back("Error");
  if (r.jsonError) titles.push_back("JSON Error");
  const auto alerts = ui::AlertView::visibleAlerts();
  if (alerts.size() != titles.size()) std::abort();
  for (size_t i = 0; i < alerts.size(); ++i) {
    if (alerts[i]->title() != titles[i]) std::abort();
    alerts[i]->dismissWithClickedButtonIndex(0, false);
  }
  return 0;
}
