/*
 * Checks the form parser on its own, then a running server over TLS. The form tests give
 * `parseMultipart` a body built by the agent's logger, then a row of broken ones. The server test
 * makes certificates in a scratch folder, starts the server on a free port, queues answers and
 * posts with a client that verifies against that authority.
 */
#include "testing/mdm/MdmServer.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <filesystem>

#include "sdk/agent/VexaLog.h"
#include "testing/services/TempFolder.h"

namespace mdm {
namespace {

TEST(MdmForms, TheAgentsLogFormReadsBackPartByPart) {
  const std::string boundary = "--Vexa-Boundary-0F1E2D3C";
  const std::string body = kestra::VexaInternalLogger::multipartBody(boundary, "SERIAL-1", "com.orvo.OrvoMobile",
                                                                    "/data/VexaLogs/20261210", "line one\nline two\n");
  // The delimiter lines begin with four dashes, as the boundary itself begins with two.
  EXPECT_EQ(body.rfind("----Vexa-Boundary-0F1E2D3C\r\n", 0), 0u);
  EXPECT_NE(body.find("\r\n----Vexa-Boundary-0F1E2D3C--\r\n"), std::string::npos);
  auto b = boundaryOf("multipart/form-data; boundary=" + boundary);
  ASSERT_EQ(b, boundary);
  auto parts = parseMultipart(body, *b);
  ASSERT_TRUE(parts.has_value());
  // Fatal on a mismatch, since the checks below index parts up to 3.
  ASSERT_EQ(parts->size(), 4u);
  EXPECT_EQ((*parts)[0].name, "serial");
  EXPECT_EQ((*parts)[0].value, "SERIAL-1");
  EXPECT_EQ((*parts)[2].value, "Apple");
  EXPECT_EQ((*parts)[3].filename, "/data/VexaLogs/20261210");
  // The quotes are part of the expected value: a part's content type comes back as written.
  EXPECT_EQ((*parts)[3].contentType, "\"text/plain\"");
  EXPECT_EQ((*parts)[3].value, "line one\nline two\n");
}

TEST(MdmForms, MalformedFormsAreRefused) {
  // With boundary "b" the delimiter is "--b". The last entry has a longer boundary that merely
  // starts with it, so a prefix match must not count.
  const char* bad[] = {"", "--b", "--b\r\nno blank line", "--b\r\nContent-Disposition: form-data\r\n\r\nvalue",
                       "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nvalue without end",
                       "--bX\r\n"};
  for (const char* body : bad) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(parseMultipart(body, "b").has_value());
  }
  EXPECT_FALSE(boundaryOf("application/json").has_value());
  EXPECT_FALSE(boundaryOf("multipart/form-data; boundary=").has_value());
}

TEST(MdmServer, AnswersFromItsScriptThenItsDefaultAndRecordsJson) {
  const services::TempFolder scratch("mdm-server-test");
  MdmServer server(scratch.path());
  ASSERT_TRUE(server.ready() && server.start());
  // Used up by the first post, which gets 500; the second falls through to the default 200.
  server.script(kCheckInPath, {500, R"({"message":"Error: busy"})"});
  httplib::SSLClient client("127.0.0.1", server.port());
  client.set_ca_cert_path(server.certificates().caCert.c_str());
  client.enable_server_certificate_verification(true);
  auto first = client.Post(kCheckInPath, R"({"serviceType":"check_in","payload":[]})", "application/json");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 500);
  auto second = client.Post(kCheckInPath, R"({"serviceType":"check_in","payload":[]})", "application/json");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(second->body, R"({"message":"Success"})");
  EXPECT_EQ(server.service("check_in").size(), 2u);

  // The empty fourth field means no gate; the final true sets `drop`.
  server.script(kMetricPath, {200, "{}", "application/json", {}, true});
  auto dropped = client.Post(kMetricPath, "{}", "application/json");
  // Either no result or a cut-off body passes; only the complete "{}" fails.
  EXPECT_FALSE(dropped && dropped->body == "{}");
}

}  // namespace
}  // namespace mdm
