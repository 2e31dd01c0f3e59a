#pragma once
// The back-office server's operation table: one entry per SOAP operation with its service,
// its parameter names in the order the application sends them, and the handler that
// answers from the catalogue. Adding an operation is one entry here and one handler.
//
// A handler returns the JSON answer (written as JSON text into the result element) or a
// bare text (written as it is). Handlers run one at a time under the server's lock and may
// keep what they are sent in `State`.

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "testing/backoffice/Catalogue.h"

namespace backoffice {

enum class ServiceKind { Mobile, ScanPack };

inline constexpr const char* kMobilePath = "/Webservice/OrvoMobileWebService.asmx";
inline constexpr const char* kScanPackPath = "/Webservice/OrvoScanPackWebService.asmx";
// The namespace of both services; "SOAPAction" is this followed by the operation name.
inline constexpr const char* kNamespace = "http://tempuri.org/";

// One received call: the operation and its parameters in the order they came.
struct Call {
  std::string operation;
  std::vector<std::pair<std::string, std::string>> params;

  // The value of parameter `name` ("" when absent).
  const std::string& param(const std::string& name) const;
};

// What the server keeps between calls.
struct State {
  Catalogue catalogue;
  std::map<std::string, std::vector<Call>> received;  // every call, per operation
  std::vector<std::string> serverLog;                 // messages sent with "SetServerLog"
  int nextLogo = 1;
  int nextOrder = 1;  // order numbers handed out for new real-time orders
  // Saved sales orders by SO number, and the files made for them (path below
  // "/styleimages" to bytes; ".jpg" paths are served as pictures, so tests can add
  // pictures made at test time); see OrderSaveOperations.h.
  nlohmann::json salesOrders = nlohmann::json::object();
  std::map<std::string, std::string> documents;
  int nextSalesOrder = 10001;
  nlohmann::json payments = nlohmann::json::object();  // cards and signatures (PaymentOperations.h)
};

using Answer = std::variant<nlohmann::json, std::string>;
using Handler = Answer (*)(const Call&, State&);

struct Operation {
  const char* name;
  ServiceKind service;
  // Names in the order the application sends them; a name ending in "?" may be left out.
  std::vector<std::string> params;
  Handler handler;
};

const std::vector<Operation>& operationTable();
const Operation* findOperation(ServiceKind service, const std::string& name);
// Whether `call` carries the operation's parameters in its order (optional ones may be absent).
bool paramsInOrder(const Operation& op, const Call& call);

// A row's field as text: a string as it stands, another value as its JSON text, a missing or
// null field as "".
inline std::string rowText(const nlohmann::json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// The list under `key` of a record, by reference (an empty one when absent): pointers into it
// stay valid, and a big order's lines, each looked up in the catalogue, copy no list.
inline const nlohmann::json& listOf(const nlohmann::json& record, const char* key) {
  static const nlohmann::json empty = nlohmann::json::array();
  auto it = record.find(key);
  return it != record.end() && it->is_array() ? *it : empty;
}

// The answer of an operation that refuses: "Response" "False" and the reason in "Error".
inline nlohmann::json operationFailure(const std::string& text) {
  return {{"Response", "False"}, {"Error", text}};
}

}  // namespace backoffice
