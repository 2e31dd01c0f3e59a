/*
 * Answers style, stock and scan questions from the catalogue; none of the handlers changes the
 * state. A code is first resolved to a style and perhaps a colour or a prepack. The stock of that
 * colour is then worked out size by size and written as fixed-width text columns with totals. The
 * style search takes its own path: it filters by part of the style code and prices each hit by
 * level and discount.
 */
#include "testing/backoffice/StyleOperations.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace backoffice {

namespace {

using nlohmann::json;

// A missing or null field gives an empty text, and a number gives its digits, so a code stored as
// a number still compares as text.
std::string str(const json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string styleFolded(std::string s) {
  // The cast is needed because `tolower` is undefined for negative values, which a plain char can
  // hold.
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string twoDecimals(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// "2026/09/01" as "09/01/2026"; other texts unchanged.
std::string monthDayYear(const std::string& ymd) {
  // Only the length is checked, so any 10-character text is cut up as a date.
  if (ymd.size() != 10) return ymd;
  return ymd.substr(5, 2) + "/" + ymd.substr(8, 2) + "/" + ymd.substr(0, 4);
}

// The stock of one size, with the figures the catalogue does not hold derived from it.
struct SizeStock {
  std::string size;
  long oh = 0, orders = 0, po = 0, ats = 0, ots = 0, ata = 0;
};

// Derives the missing figures so that on hand less orders is always what is available to sell. Ats
// 10 and ots 25 give orders 2, on hand 12 and po 15. Ats -3 gives orders 5 and on hand 2; the
// figure on hand never falls below 2.
SizeStock stockOf(const json& size) {
  SizeStock s;
  s.size = str(size, "Size");
  s.ats = size.value("Ats", 0L);
  s.ots = size.value("Ots", 0L);
  s.ata = size.value("Ata", 0L);
  s.orders = s.ats < 0 ? 2 - s.ats : 2;
  s.oh = s.ats + s.orders;
  s.po = std::max(0L, s.ots - s.ats);
  return s;
}

// The stock rows and totals of one colour, as both stock answers carry them.
void putStock(json& out, const json& color) {
  // Each text gains one five-character column per size in the same step, so the same position in
  // all seven belongs to the same size.
  std::string sizes, oh, orders, po, ats, ots, ata;
  long tOh = 0, tOrders = 0, tPo = 0, tAts = 0, tOts = 0, tAta = 0;
  for (const auto& z : listOf(color, "Sizes")) {
    const SizeStock s = stockOf(z);
    sizes += stockColumn(s.size);
    oh += stockColumn(std::to_string(s.oh));
    orders += stockColumn(std::to_string(s.orders));
    po += stockColumn(std::to_string(s.po));
    ats += stockColumn(std::to_string(s.ats));
    ots += stockColumn(std::to_string(s.ots));
    ata += stockColumn(std::to_string(s.ata));
    // Totals add the numbers themselves, so they stay right even where a column had to drop
    // leading digits.
    tOh += s.oh, tOrders += s.orders, tPo += s.po, tAts += s.ats, tOts += s.ots, tAta += s.ata;
  }
  out["SizeList"] = sizes;
  out["OhList"] = oh;
  out["OrderList"] = orders;
  out["PoList"] = po;
  out["AtsList"] = ats;
  out["OtsList"] = ots;
  out["AtaList"] = ata;
  out["Ohs"] = tOh;
  out["Orders"] = tOrders;
  out["Pos"] = tPo;
  out["Atses"] = tAts;
  out["Otses"] = tOts;
  out["Atas"] = tAta;
}

// What a looked-up code names: a style, and a prepack of it when the code is a prepack's.
struct Found {
  // Points into the catalogue and is not a copy; null means that nothing matched.
  const json* style = nullptr;
  const json* prepack = nullptr;
  std::string color;  // the colour of a size's code; empty for a style code or a prepack
};

// Goes style by style: the style code ignoring case, then the size barcodes, then the prepacks,
// both exactly. The first style that matches in any of these ways wins, even if a later one
// matches too.
Found findCode(const State& s, const std::string& code) {
  Found f;
  for (const auto& st : s.catalogue.styles) {
    if (styleFolded(str(st, "Style")) == styleFolded(code)) return {&st, nullptr, {}};
    for (const auto& co : listOf(st, "Colors"))
      for (const auto& z : listOf(co, "Sizes"))
        if (str(z, "Barcode") == code) return {&st, nullptr, str(co, "Color")};
    for (const auto& pp : listOf(st, "Prepacks"))
      if (str(pp, "Barcode") == code) return {&st, &pp, {}};
  }
  return f;
}

std::string statusText(const json& st) {
  const std::string s = str(st, "Status");
  return s == "A" ? "ACTIVE" : s;
}

// Parameters: Barcode, WH. One record per colour of the style the code belongs to (the
// scanned colour first); an unknown code gets one record whose "Error" says so.
Answer getStyleLookup(const Call& c, State& s) {
  const std::string code = c.param("Barcode");
  const Found f = findCode(s, code);
  if (!f.style) return json::array({{{"Error", "No style information was found for " + code + "."}}});
  const json& st = *f.style;
  // A copy, so the reordering below does not touch the catalogue.
  json colors = listOf(st, "Colors");
  for (size_t i = 0; i < colors.size(); ++i)
    if (!f.color.empty() && str(colors[i], "Color") == f.color && i > 0) {
      // Copied out before the erase, which would destroy it. The others keep their order: BLK,
      // RED, NVY with NVY scanned becomes NVY, BLK, RED.
      json first = colors[i];
      colors.erase(colors.begin() + long(i));
      colors.insert(colors.begin(), first);
      break;
    }
  json records = json::array();
  for (const auto& co : colors) {
    // A null "Error" marks a found record. A style without a bin gets one made from its code:
    // TS100 gives "A-TS".
    json r{{"Error", nullptr},
           {"Type", f.prepack ? "Prepack" : "UPC"},
           {"Style", str(st, "Style")},
           {"Color", str(co, "Color")},
           {"Descript", str(st, "Descript")},
           {"AvailDate", monthDayYear(str(st, "AvailDate"))},
           {"Status", statusText(st)},
           {"Season", str(st, "Season")},
           {"Coo", str(st, "Coo")},
           {"Bin", st.value("Bin", "A-" + str(st, "Style").substr(0, 2))},
           {"SizeCode", str(st, "SizeCode")},
           {"Bundle", f.prepack ? str(*f.prepack, "Bundle") : ""},
           {"Units", f.prepack ? f.prepack->value("Units", 1) : 1},
           {"Eta", monthDayYear(str(st, "Eta"))}};
    for (const char* k : {"Price1", "Price2", "Price3", "Price4", "Price5", "Msrp"}) r[k] = st.value(k, 0.0);
    putStock(r, co);
    // Must follow `putStock`, which writes the total read here. The sum decides, so sizes with 5
    // and -5 count as no stock.
    r["AtsStatus"] = r["Atses"].get<long>() > 0;
    r["EtaOption"] = r["Atses"].get<long>() > 0 ? "Immediate" : "";
    records.push_back(std::move(r));
  }
  return records;
}

// Parameters: Barcode, Style, Color, SizeCode, OrderedQty, WH. The stock of the style and
// colour (found by their codes, else through the item code).
Answer getAts(const Call& c, State& s) {
  json color;  // null until found
  // Copies the matching colour into `color`; without a match `color` stays null, which the tests
  // below rely on.
  auto findColor = [&](const json& st, const std::string& name) {
    for (const auto& co : listOf(st, "Colors"))
      if (str(co, "Color") == name) color = co;
  };
  // The style must match exactly here, including case, unlike in `findCode`.
  for (const auto& st : s.catalogue.styles)
    if (str(st, "Style") == c.param("Style")) findColor(st, c.param("Color"));
  // The item code is tried only when the names fail. A style or prepack code names no colour, so
  // it still ends in the error answer.
  if (color.is_null()) {
    const Found f = findCode(s, c.param("Barcode"));
    if (f.style && !f.color.empty()) findColor(*f.style, f.color);
  }
  if (color.is_null())
    return json{{"Response", "False"},
                {"Error", "No stock was found for " + c.param("Style") + " " + c.param("Color") + "."}};
  json a{{"Response", "True"}, {"Error", nullptr}};
  putStock(a, color);
  return a;
}

// Parameters: Style, Bundle (0 prepacks, 1 sizes), PriceLevel, OrderDiscountRate,
// IsOrderScanMode, WH. Items of the styles whose code holds the text, ignoring case;
// nothing found: one row with "Response" "False".
Answer getStylesInfo(const Call& c, State& s) {
  const std::string key = styleFolded(c.param("Style"));
  // Text that is no number reads as 0 and so asks for prepacks.
  const bool sizes = std::atoi(c.param("Bundle").c_str()) == 1;
  int level = std::atoi(c.param("PriceLevel").c_str());
  // A level outside 1 to 5 falls back to the first price.
  if (level < 1 || level > 5) level = 1;
  const double rate = std::atof(c.param("OrderDiscountRate").c_str());
  // `value` returns a copy; binding it to a const reference keeps it alive until the function
  // ends.
  const json& bundleColors = s.catalogue.pricing.value("bundleColors", json::object());
  json rows = json::array();
  for (const auto& st : s.catalogue.styles) {
    const std::string style = str(st, "Style");
    // An empty search text finds nothing rather than every style.
    if (key.empty() || styleFolded(style).find(key) == std::string::npos) continue;
    const double levelPrice = st.value("Price" + std::to_string(level), 0.0);
    // Price times (100 - rate) is the discounted price in cents, so rounding there gives whole
    // cents: 19.99 at 15 percent is 1699.15, then 1699, then 16.99.
    const double price = std::round(levelPrice * (100.0 - rate)) / 100.0;
    // The fields shared by all rows of the style; each row starts as a copy.
    json base{{"Response", "True"},
              {"Style", style},
              {"Price", twoDecimals(price)},
              {"OrgPrice", twoDecimals(levelPrice)},
              {"Eta", monthDayYear(str(st, "Eta"))}};
    if (sizes) {
      for (const auto& co : listOf(st, "Colors"))
        for (const auto& z : listOf(co, "Sizes")) {
          json row = base;
          const long ats = z.value("Ats", 0L);
          row.update({{"Code", str(z, "Barcode")}, {"Color", str(co, "Color")}, {"SizeCode", str(z, "Size")},
                      {"Ats", std::to_string(ats)}, {"Kind", "UPC"}, {"Bundle", ""},
                      {"AtsStatus", ats > 0 ? "True" : "False"}});
          rows.push_back(std::move(row));
        }
    } else {
      for (const auto& pp : listOf(st, "Prepacks")) {
        json row = base;
        const std::string bundle = str(pp, "Bundle");
        // A bundle with no entry in `bundleColors` gets an empty colour, and its stock then
        // normally stays at "0".
        row.update({{"Code", str(pp, "Barcode")}, {"Color", bundleColors.value(bundle, std::string())},
                    {"SizeCode", str(st, "SizeCode")}, {"Ats", "0"}, {"Kind", "Prepack"}, {"Bundle", bundle},
                    {"AtsStatus", "False"}});
        // Packs available: the fewest packs the stock of each size of the pack's colour allows.
        const json ratio = pp.value("Ratio", json::array());
        for (const auto& co : listOf(st, "Colors")) {
          if (str(co, "Color") != row["Color"]) continue;
          // -1 means that no size has been counted yet.
          long packs = -1;
          const json& zs = listOf(co, "Sizes");
          for (size_t i = 0; i < zs.size() && i < ratio.size(); ++i) {
            // Stock 10, 7 and 4 with ratio 1, 2 and 1 allows 10, 3 and 4 packs, so 3 can be made.
            // The lower bound of 1 prevents a division by zero.
            const long n = zs[i].value("Ats", 0L) / std::max(1L, ratio[i].get<long>());
            packs = packs < 0 ? n : std::min(packs, n);
          }
          // With no sizes or an empty ratio the count is still -1, and the "0" and "False" set
          // above remain.
          if (packs >= 0) {
            row["Ats"] = std::to_string(packs);
            row["AtsStatus"] = packs > 0 ? "True" : "False";
          }
        }
        rows.push_back(std::move(row));
      }
    }
  }
  // The text is under "Message" here, while the other handlers use "Error".
  if (rows.empty()) rows.push_back({{"Response", "False"}, {"Message", "No style was found."}});
  return rows;
}

}  // namespace

// Aligns to the right in five characters: "12" gets three spaces in front. A longer value keeps
// its last five, so "123456" becomes "23456"; the width must not vary, or later columns would
// shift.
std::string stockColumn(const std::string& value) {
  if (value.size() >= 5) return value.substr(value.size() - 5);
  return std::string(5 - value.size(), ' ') + value;
}

// The lists name parameters that the handlers do not read, such as "WH" and "OrderedQty".
std::vector<Operation> styleOperations() {
  using SK = ServiceKind;
  return {
      {"GetStyleLookup", SK::Mobile, {"Barcode", "WH"}, getStyleLookup},
      {"getATS", SK::Mobile, {"Barcode", "Style", "Color", "SizeCode", "OrderedQty", "WH"}, getAts},
      {"GetStylesInfo", SK::Mobile, {"Style", "Bundle", "PriceLevel", "OrderDiscountRate", "IsOrderScanMode", "WH"},
       getStylesInfo},
  };
}

}  // namespace backoffice
