#include "app/core/RequestAnswering.h"

namespace orvo {

namespace {

constexpr Answering kNewest = Answering::Newest;
constexpr Answering kEach = Answering::EachInTurn;

}  // namespace

const std::vector<OperationAnswering>& answeringTable() {
  static const std::vector<OperationAnswering> table = {
      // Sign-in: a sign-in sent again (the password typed again) replaces the earlier one.
      {"AuthenticateUser", kNewest},
      // Lists a screen shows: asked again, only the newest list stands.
      {"GetDivision", kNewest},
      {"GetWarehouse", kNewest},
      {"GetMethods", kNewest},
      {"GetSoOrderType", kNewest},
      {"GetStoreForCustomer", kNewest},
      {"GetBeforeOrderNumberList", kNewest},
      {"GetPrinterList", kNewest},
      {"GetCClist", kNewest},
      {"GetPickList", kNewest},
      {"GetPickupItems", kNewest},
      {"GetMultiColorList", kNewest},
      // Searches and look-ups: what they show or decide is the newest request's.
      {"GetCustomer", kNewest},
      {"GetExistCustomerInfo", kNewest},
      {"CheckCustomerCode", kNewest},
      {"CheckOrderNumber", kNewest},
      {"CheckOrderProcessing", kNewest},
      {"GetDivisionLogo", kNewest},
      {"GetStylesInfo", kNewest},
      {"GetStyleLookup", kNewest},
      {"getATS", kNewest},
      {"GetOrderInfo", kNewest},
      {"GetBeforeOrderInfo", kNewest},
      {"GetPrevOrderList", kNewest},
      // Scans: each answer adds what its code counts (a pick's units, an order's line, which
      // the real-time mode also puts on the server's order).
      {"GetQtyByBarcode", kEach},
      {"GetPrice", kEach},
      // Saves and the server's copies of an order: each one the server made is reported.
      {"InsertLogo", kEach},
      {"InsertNewCustomerForManual", kEach},
      {"InsertNewCustomerForBusinessCard", kEach},
      {"SetMagentoNewCustomer", kEach},
      {"GetNewSOnumberWithSOH", kEach},
      {"InsertDupSO", kEach},
      {"InsertOrder", kEach},
      {"EditOrder", kEach},
      {"EditOrderInfo", kEach},
      {"UpdateAllItemsForRealTime", kEach},
      {"UpdateItemInfoForRealTime", kEach},
      {"DeleteItemForRealTime", kEach},
      {"UpdateDupItemHandlingForRealTime", kEach},
      {"DeleteSoForRealTime", kEach},
      {"SetDefaultCC", kEach},
      {"InsertCC", kEach},
      {"InsertSOsign", kEach},
      // Commands: documents made, printed or mailed, and the log switch.
      {"CreateSOpdf", kEach},
      {"CreateLineSheetPdf", kEach},
      {"PrintSOdirectly", kEach},
      {"PrintSObyServer", kEach},
      {"PrintCCbyServer", kEach},
      {"SendSOEmail", kEach},
      {"PrintSOandEmailbyServer", kEach},
      {"PrintALLandEmailbyServer", kEach},
      {"PrintDocument", kEach},
      {"SendLineSheetEmail", kEach},
      {"setPrintCountInSOH", kEach},
      {"PrintTestPage", kEach},
      {"SetServerLog", kEach},
  };
  return table;
}

std::optional<Answering> answeringOf(std::string_view operation) {
  for (const auto& op : answeringTable())
    if (op.operation == operation) return op.answering;
  return std::nullopt;
}

}  // namespace orvo
