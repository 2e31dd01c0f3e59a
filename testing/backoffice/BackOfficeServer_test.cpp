/*
 * Talks over real HTTP to a server running in the same process on a free port. A test builds a
 * SOAP envelope, posts it with an action header, takes the text of the result element out of the
 * reply and usually parses it as JSON. It then compares that with the sample data or with what the
 * server recorded of the request. The tests of held answers need a fixed order: set the fault,
 * send from a second thread, release, join, and only then read the status that thread wrote. The
 * codec test at the end needs no server.
 */
#include "testing/backoffice/BackOfficeServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "platform/foundation/XmlReader.h"
#include "testing/backoffice/SoapCodec.h"
#include "testing/home/WaitRanOut.h"

namespace backoffice {
namespace {

using nlohmann::json;

// Keeps `params` in the order given, since the server checks order as well as names. Only values
// are escaped: `op` and the keys go in raw and must be valid XML names. The default namespace on
// the operation element also covers the parameters inside it.
std::string envelope(const std::string& op,
                     const std::vector<std::pair<std::string, std::string>>& params) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<soap:Envelope "
      "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n<soap:Body>\n<" + op +
      " xmlns=\"http://tempuri.org/\">\n";
  for (auto& [k, v] : params) s += "<" + k + ">" + escapeText(v) + "</" + k + ">";
  s += "\n</" + op + ">\n</soap:Body>\n</soap:Envelope>\n";
  return s;
}

// `text` with every `from` replaced by `to` (and every `from2` by `to2`).
std::string replaced(std::string text, const std::string& from, const std::string& to,
                     const std::string& from2 = {}, const std::string& to2 = {}) {
  // The pairs run one after the other, so the second works on the first one's result. Changing the
  // prefix needs both: "soap:" to "s:" turns "<soap:Body>" into "<s:Body>" but does not match
  // "xmlns:soap=", which the second pair renames.
  for (auto [f, t] : {std::pair{from, to}, std::pair{from2, to2}}) {
    // An empty search text matches at every position, so the loop below must not run with it. This
    // is also what makes the second pair optional.
    if (f.empty()) continue;
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again without end.
    for (size_t at = text.find(f); at != std::string::npos; at = text.find(f, at + t.size()))
      text.replace(at, f.size(), t);
  }
  return text;
}

// The text of the first element named `name` in `xml`.
std::string elementText(const std::string& xml, const std::string& name) {
  std::string out;
  // A depth, not a flag: child elements raise and lower it too, so the end of a child does not end
  // the collecting. For <a><b>x</b>y</a> and the name "a" it goes 1, 2, 1, 0 and the text is "xy".
  int inside = 0;
  foundation::XmlReader r;
  r.onStartElement = [&](const std::string& n, const auto&) { if (n == name || inside) ++inside; };
  // Appends, because a parser may hand over one text in several pieces, for instance around an
  // entity.
  r.onCharacters = [&](std::string_view t) { if (inside) out.append(t); };
  r.onEndElement = [&](const std::string&) { if (inside) --inside; };
  r.parse(xml);
  return out;
}

// GoogleTest builds a new fixture object for each test, so faults, recorded requests and changes
// to the catalogue never carry over from one test to the next.
class BackOfficeTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test works against a server
  // without data or without a port.
  void SetUp() override {
    ASSERT_TRUE(server.loadError().empty()) << server.loadError();
    ASSERT_TRUE(server.start());
  }
  // `op` goes only into the header, and the body is passed separately, so a test can send two that
  // disagree. The client is local to the call, which lets a second thread post while the test's
  // own thread goes on. The result is empty when no answer came.
  httplib::Result post(const std::string& op, const std::string& body,
                       const std::string& path = kMobilePath) {
    httplib::Client c("127.0.0.1", server.port());
    httplib::Headers h{{"SOAPAction", std::string(kNamespace) + op}};
    return c.Post(path.c_str(), h, body, "text/xml; charset=utf-8");
  }
  // Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value.
  // Without an answer it returns JSON null; a result that is not JSON gives a discarded value
  // instead of an exception. It expects status 200, so it does not suit tests of faults that
  // change the status.
  json answer(const std::string& op, const std::vector<std::pair<std::string, std::string>>& p = {}) {
    auto res = post(op, envelope(op, p));
    EXPECT_TRUE(res);
    if (!res) return nullptr;
    EXPECT_EQ(res->status, 200) << res->body;
    return json::parse(elementText(res->body, op + "Result"), nullptr, false);
  }
  BackOfficeServer server;
};

TEST_F(BackOfficeTest, CatalogueHoldsTheSampleData) {
  // The function runs under the server's lock, so it must not call other methods of `server` that
  // take the same lock.
  server.withState([](State& s) {
    EXPECT_EQ(s.catalogue.styles.size(), 12u);
    for (const auto& st : s.catalogue.styles) {
      EXPECT_FALSE(st["Colors"].empty());
      EXPECT_FALSE(st["SizeList"].empty());
      EXPECT_FALSE(st["Prepacks"].empty());
      EXPECT_FALSE(st["Images"].empty());
    }
    EXPECT_FALSE(s.catalogue.customers[0]["Stores"].empty());
    EXPECT_FALSE(s.catalogue.orderTypes.empty());
    EXPECT_TRUE(s.catalogue.lists.contains("Terms"));
  });
}

TEST_F(BackOfficeTest, AuthenticateUserChecksThePasswordAndAnswersOptions) {
  // The parameters stand in the order the operation table requires; only the user and the password
  // vary.
  auto params = [](std::string user, std::string pw) {
    return std::vector<std::pair<std::string, std::string>>{
        {"userName", user}, {"password", pw}, {"uuid", "U"}, {"device_version", "x86_64 (iOS 1)"},
        {"device_name", "pod"}, {"orvomobile_version", "1.0"}, {"division", "01"}, {"clientIp", ""}};
  };
  json ok = answer("AuthenticateUser", params("demo", "demo"));
  EXPECT_EQ(ok["Response"], "True");
  EXPECT_EQ(ok["Id"], "2");
  // The options are JSON text inside a JSON string, so they need a second parse.
  json options = json::parse(ok["JsonOptions"].get<std::string>());
  EXPECT_EQ(options["CameraScannerMode"], true);

  // A password with XML special characters arrives decoded.
  EXPECT_EQ(answer("AuthenticateUser", params("picker", "p&<ck>"))["Response"], "True");
  // A refused login is still a normal answer with status 200; only "Response" and "Message" tell
  // of the refusal.
  json bad = answer("AuthenticateUser", params("demo", "wrong"));
  EXPECT_EQ(bad["Response"], "False");
  EXPECT_FALSE(bad["Message"].get<std::string>().empty());
  // The refused login counts as received too. Index 1 below is the second call, the one whose
  // password had to be escaped.
  ASSERT_EQ(server.received("AuthenticateUser").size(), 3u);
  EXPECT_EQ(server.received("AuthenticateUser")[1].param("password"), "p&<ck>");
}

TEST_F(BackOfficeTest, SettingsOperationsAnswerTheirKeys) {
  json methods = answer("GetMethods");
  for (const char* key : {"Terms", "ShipVia", "PaymentCode", "State", "Country", "SalesRep",
                          "CustomerPriority"}) {
    SCOPED_TRACE(key);
    // Each list arrives as a string of JSON text, not as an array. The check is fatal because
    // reading a non-string as a string on the next line would throw.
    ASSERT_TRUE(methods[key].is_string());
    EXPECT_TRUE(json::parse(methods[key].get<std::string>()).is_array());
  }
  json divisions = answer("GetDivision");
  ASSERT_TRUE(divisions.is_array());
  EXPECT_EQ(divisions[0]["Code"], "01");
  EXPECT_EQ(answer("GetDivisionLogo", {{"code", "02"}})["Id"], "logo-02");
  EXPECT_EQ(answer("GetDivisionLogo", {{"code", "99"}})["Response"], "False");
  // This answer is a list, and "Response" stands in its rows instead of beside them.
  json warehouses = answer("GetWarehouse");
  ASSERT_EQ(warehouses.size(), 3u);
  EXPECT_EQ(warehouses[0]["Response"], "True");
  EXPECT_EQ(answer("InsertLogo")["Response"], "True");
  answer("SetServerLog", {{"logMsg", "hello"}});
  EXPECT_EQ(server.serverLog(), std::vector<std::string>{"hello"});
}

// Every row of the choice lists has the code and the description the application shows
// ("Description", as the order header's wheels and the new-customer form read it), and the
// header a customer's order starts with picks only codes those lists hold.
TEST_F(BackOfficeTest, ChoiceListsHoldTheCodesTheHeaderStartsWith) {
  json methods = answer("GetMethods");
  // The codes of each list under the list's key, gathered here and looked up for every customer's
  // header below.
  std::map<std::string, std::set<std::string>> codes;
  for (const char* key : {"Terms", "ShipVia", "PaymentCode", "State", "Country", "SalesRep",
                          "CustomerPriority"}) {
    SCOPED_TRACE(key);
    const json rows = json::parse(methods[key].get<std::string>());
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
      ASSERT_TRUE(row.is_object()) << row.dump();
      EXPECT_FALSE(row.value("Code", std::string()).empty()) << row.dump();
      EXPECT_FALSE(row.value("Description", std::string()).empty()) << row.dump();
      codes[key].insert(row.value("Code", std::string()));
    }
  }
  // The new-customer form writes a state row's description into its State field, which
  // takes at most 3 characters, and starts its Country field at "USA": both must be rows a
  // user can choose and save.
  std::set<std::string> countries;
  for (const auto& row : json::parse(methods["State"].get<std::string>()))
    EXPECT_LE(row.value("Description", std::string()).size(), 3u) << row.dump();
  for (const auto& row : json::parse(methods["Country"].get<std::string>()))
    countries.insert(row.value("Description", std::string()));
  EXPECT_TRUE(countries.contains("USA"));
  // The codes are copied out first, so that the requests below are sent after the server's lock
  // has been let go.
  std::vector<std::string> customers;
  server.withState([&](State& s) {
    for (const auto& c : s.catalogue.customers) customers.push_back(c.value("Code", std::string()));
  });
  ASSERT_FALSE(customers.empty());
  for (const auto& customer : customers) {
    SCOPED_TRACE(customer);
    const json header = answer("GetOrderInfo", {{"customerID", customer}, {"divisionCode", "01"}, {"orderItems", "[]"}});
    ASSERT_TRUE(header.is_array() && header.size() == 1u) << header.dump();
    const json& row = header[0];
    // A field missing from the header reads as an empty string. The sets hold no empty code once
    // the checks above have passed, so a missing field fails here as well.
    EXPECT_TRUE(codes["Terms"].contains(row.value("Term", std::string()))) << row.dump();
    EXPECT_TRUE(codes["PaymentCode"].contains(row.value("Paymentcode", std::string()))) << row.dump();
    EXPECT_TRUE(codes["ShipVia"].contains(row.value("Shipvia", std::string()))) << row.dump();
    EXPECT_TRUE(codes["SalesRep"].contains(row.value("SalesRepCode", std::string()))) << row.dump();
  }
}

TEST_F(BackOfficeTest, RequestsThatDoNotMatchTheTableGetASoapFault) {
  struct Case {
    const char* name;
    std::string action;
    std::string body;
    std::string path;
  };
  const std::string auth = "AuthenticateUser";
  // Each case breaks one rule and keeps the rest valid. The "parameters out of order" case does it
  // with a single parameter named "cod", where the operation takes "code".
  std::vector<Case> cases = {
      {"unknown action", "GetNothing", envelope("GetNothing", {}), kMobilePath},
      {"body differs from action", "GetMethods", envelope("GetWarehouse", {}), kMobilePath},
      {"parameters out of order", "GetDivisionLogo", envelope("GetDivisionLogo", {{"cod", "01"}}), kMobilePath},
      {"not XML", "GetMethods", "hello", kMobilePath},
      {"mobile operation on the scan-pack service", "GetMethods", envelope("GetMethods", {}), kScanPackPath},
      {"operation element in another namespace", "GetMethods",
       replaced(envelope("GetMethods", {}), "http://tempuri.org/", "http://example.com/ws/"), kMobilePath},
      {"operation element without a namespace", "GetMethods",
       replaced(envelope("GetMethods", {}), " xmlns=\"http://tempuri.org/\"", ""), kMobilePath},
      {"SOAP 1.2 envelope", "GetMethods",
       replaced(envelope("GetMethods", {}), "http://schemas.xmlsoap.org/soap/envelope/",
                "http://www.w3.org/2003/05/soap-envelope"),
       kMobilePath},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = post(c.action, c.body, c.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_NE(res->body.find("soap:Fault"), std::string::npos);
  }
  // Refused requests are recorded, but they do not count as calls of the operation their header
  // names. Both checks must come before the valid request below, which would add to each.
  EXPECT_EQ(server.requests().size(), cases.size());
  EXPECT_TRUE(server.received("GetMethods").empty());

  // Any prefix of the SOAP 1.1 namespace will do.
  auto other = post("GetMethods", replaced(envelope("GetMethods", {}), "soap:", "s:", "xmlns:soap=", "xmlns:s="));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200) << other->body;
}

TEST_F(BackOfficeTest, FaultsChangeTheAnswerOfOneOperation) {
  server.setFault("GetMethods", Fault::serverError());
  auto res = post("GetMethods", envelope("GetMethods", {}));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_NE(res->body.find("<html>"), std::string::npos);
  // `rfind(x, 0) == 0` tests for a prefix, so a charset after the type is allowed.
  EXPECT_EQ(res->get_header_value("Content-Type").rfind("text/html", 0), 0u);
  // Other operations are unaffected.
  EXPECT_EQ(answer("GetWarehouse").size(), 3u);

  // The server keeps one fault per operation, so this takes the place of the one set before and no
  // clearing is needed in between.
  server.setFault("GetMethods", Fault::badXml());
  res = post("GetMethods", envelope("GetMethods", {}));
  ASSERT_TRUE(res);
  EXPECT_FALSE(foundation::XmlReader().parse(res->body));

  server.setFault("GetMethods", Fault::badJson());
  res = post("GetMethods", envelope("GetMethods", {}));
  EXPECT_TRUE(json::parse(elementText(res->body, "GetMethodsResult"), nullptr, false).is_discarded());

  // For an answer that is a list, the value is replaced in every row.
  server.setFault("GetWarehouse", Fault::responseValue("False"));
  for (const auto& row : answer("GetWarehouse")) EXPECT_EQ(row["Response"], "False");
}

TEST_F(BackOfficeTest, HeldAnswerWaitsForRelease) {
  server.setFault("GetDivision", Fault::held());
  // Written by the second thread and read only after `join`, so it needs no lock. It becomes -1
  // when no answer came.
  int status = 0;
  std::thread t([&] {
    auto res = post("GetDivision", envelope("GetDivision", {}));
    status = res ? res->status : -1;
  });
  // Until the request is held (a real-time bound only for a server that never holds it).
  const auto limit = std::chrono::steady_clock::now() + testhome::waitLimit();
  while (server.heldCount() == 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Not an ASSERT: returning here would destroy a thread that is still joinable, which ends the
  // whole program. The release and the join must be reached even when this fails.
  EXPECT_EQ(server.heldCount(), 1);
  server.releaseHeld();
  t.join();
  EXPECT_EQ(status, 200);
}

// A test lets a held answer go without knowing whether its request has reached the server yet:
// a request still on its way (here in its delay) and every later one are answered at once,
// until a fault that holds is set again. (A client gives up on an answer after 5 s.)
TEST_F(BackOfficeTest, AReleaseLetsGoTheRequestsOnTheirWayAndEveryLaterOne) {
  Fault late = Fault::held();
  late.delay = std::chrono::milliseconds(200);
  server.setFault("GetDivision", late);
  int status = 0;
  std::thread onItsWay([&] {
    auto res = post("GetDivision", envelope("GetDivision", {}));
    status = res ? res->status : -1;
  });
  // Called without waiting for `heldCount()`, so it may run before the request arrives or during
  // its 200 ms delay. The request must be answered in both cases.
  server.releaseHeld();
  onItsWay.join();
  EXPECT_EQ(status, 200) << "a request on its way when the test let go";
  auto later = post("GetDivision", envelope("GetDivision", {}));
  EXPECT_EQ(later ? later->status : -1, 200) << "a request after the release";
  // The later request was answered without a release of its own, so nothing may be left waiting.
  EXPECT_EQ(server.heldCount(), 0);
  // Set again, the hold holds the next request.
  server.setFault("GetDivision", Fault::held());
  std::thread held([&] {
    auto res = post("GetDivision", envelope("GetDivision", {}));
    status = res ? res->status : -1;
  });
  const auto limit = std::chrono::steady_clock::now() + testhome::waitLimit();
  while (server.heldCount() == 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(server.heldCount(), 1);
  server.releaseHeld();
  held.join();
  EXPECT_EQ(status, 200);
}

TEST_F(BackOfficeTest, EveryRequestIsRecordedAndLoggedWithoutValues) {
  std::vector<std::string> lines;
  std::mutex m;
  // The sink can be called on a server thread, so the lines are guarded by a mutex. It refers to
  // locals of this test while the server lives longer, so no request may follow once the test body
  // ends.
  server.setLogSink([&](const std::string& l) { std::lock_guard g(m); lines.push_back(l); });
  answer("GetDivisionLogo", {{"code", "secret-code"}});
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].soapAction, "http://tempuri.org/GetDivisionLogo");
  EXPECT_EQ(reqs[0].contentType, "text/xml; charset=utf-8");
  EXPECT_EQ(reqs[0].params.at(0).second, "secret-code");
  std::lock_guard g(m);
  // Relies on the line being logged before the client has its answer, as nothing here waits for
  // it.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("GetDivisionLogo"), std::string::npos);
  EXPECT_EQ(lines[0].find("secret-code"), std::string::npos);
}

// The forms of a request's fields are the tests' inspection of what the server was sent, no
// part of answering it: over a big order's lines the check took the server longer than the
// application waits for some answers, which then timed out while the server was still checking.
TEST_F(BackOfficeTest, AnAnswerNeverWaitsForTheCheckOfItsFields) {
  // Atomic because a check made while answering, which is what this test must notice, would run on
  // a server thread.
  std::atomic<int> checks{0};
  server.setFieldCheckHookForTesting([&](const std::string& operation) {
    EXPECT_EQ(operation, "GetOrderInfo");
    ++checks;
  });
  // The style is a list here, which breaks the form of "orderItems", yet the operation must still
  // answer with status 200.
  const std::vector<std::pair<std::string, std::string>> wrong = {
      {"customerID", "C1001"}, {"divisionCode", "01"}, {"orderItems", R"([{"Style":["TS100"]}])"}};
  answer("GetOrderInfo", wrong);
  EXPECT_EQ(checks, 0) << "the answer waited for the check of its fields";

  // A test still reads every wrong field, each request checked once however often it asks.
  const auto found = server.violations();
  ASSERT_EQ(found.size(), 1u) << ::testing::PrintToString(found);
  EXPECT_EQ(found[0].rfind("GetOrderInfo orderItems", 0), 0u) << found[0];
  EXPECT_EQ(server.violations(), found);
  EXPECT_EQ(checks, 1);
  // One well-formed and one wrong request. Neither is checked until the next `violations()`, which
  // raises the count from 1 to 3. It returns what was found earlier and adds one entry, so the
  // same text stands there twice.
  answer("GetOrderInfo", {{"customerID", "C1001"}, {"divisionCode", "01"}, {"orderItems", "[]"}});
  answer("GetOrderInfo", wrong);
  EXPECT_EQ(checks, 1);
  const auto later = server.violations();
  EXPECT_EQ(later, (std::vector<std::string>{found[0], found[0]}));
  EXPECT_EQ(checks, 3);
}

TEST_F(BackOfficeTest, ServesThePictureAndPdfFoldersByPlainNamesOnly) {
  httplib::Client c("127.0.0.1", server.port());
  // `type` and `magic` are null for the 404 cases and are read only when 200 is expected.
  struct Case { const char* path; int status; const char* type; const char* magic; };
  // The 404 cases cover well-formed names without a file, the folder itself, paths that try to
  // leave the folder, an empty path segment and a name starting with a dot.
  for (const auto& k : std::vector<Case>{
           {"/styleimages/TS100_BLK_front.jpg", 200, "image/jpeg", "\xFF\xD8"},
           {"/styleimages/resizeImages/TS100_BLK_back.jpg", 200, "image/jpeg", "\xFF\xD8"},
           {"/styleimages/pdf/SO1001.pdf", 200, "application/pdf", "%PDF"},
           {"/styleimages/pdf/LINESHEET-DETAIL9.pdf", 200, "application/pdf", "%PDF"},
           {"/styleimages/SOimgZip/SO1001.zip", 200, "application/zip", "PK"},
           {"/styleimages/resizeImages/SO1001/photo1.jpg", 200, "image/jpeg", "\xFF\xD8"},
           {"/styleimages/TS100_WHT_front.jpg", 404, nullptr, nullptr},
           {"/styleimages/pdf/SO9999.pdf", 404, nullptr, nullptr},
           {"/styleimages/pdf", 404, nullptr, nullptr},
           {"/styleimages/..%2Fstyles.json", 404, nullptr, nullptr},
           {"/styleimages/pdf/../../styles.json", 404, nullptr, nullptr},
           {"/styleimages/pdf//SO1001.pdf", 404, nullptr, nullptr},
           {"/styleimages/.hidden", 404, nullptr, nullptr}}) {
    SCOPED_TRACE(k.path);
    auto res = c.Get(k.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status);
    if (k.status == 200) {
      EXPECT_EQ(res->get_header_value("Content-Type"), k.type);
      // The body must begin with the signature of its file type, so an error page sent with the
      // right content type would fail.
      EXPECT_EQ(res->body.rfind(k.magic, 0), 0u);
    }
  }
}

TEST(SoapCodecTest, AnswerEnvelopeEscapesTheResultText) {
  const std::string text = R"({"Message":"a<b & c>d"})";
  std::string env = answerEnvelope("GetMethods", text);
  EXPECT_NE(env.find("a&lt;b &amp; c&gt;d"), std::string::npos);
  // Reading the envelope back must give exactly the text put in, so escaping neither loses nor
  // doubles anything.
  EXPECT_EQ(elementText(env, "GetMethodsResult"), text);
}

}  // namespace
}  // namespace backoffice
