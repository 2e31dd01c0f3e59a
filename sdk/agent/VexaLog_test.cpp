// The agent's day log and its upload to the management server.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/foundation/DateFormat.h"
#include "platform/foundation/UserDefaults.h"
#include "testing/sdk/agent/AgentTestSupport.h"
#include "sdk/agent/VexaIdentifier.h"
#include "sdk/foundation/KXUNISDKGlobals.h"
#include "testing/devices/base/LogCapture.h"
#include "testing/preload/ReadErrorChild.h"
#include "testing/services/ReadBack.h"

namespace kestra::agenttest {
namespace {

std::vector<std::string> dayFiles() {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(VexaInternalLogger::docFolderPath(), ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string readAll(const fs::path& p) { return readback::readFile(p).value_or(""); }

foundation::WallTime localTime(int y, int m, int d, int hh, int mm) {
  return *foundation::parseDate(std::to_string(y) + "-" + std::to_string(m) + "-" + std::to_string(d) + " " +
                                    std::to_string(hh) + ":" + std::to_string(mm),
                                "yyyy-M-d H:m");
}

class VexaLogTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    agent_->setEnableLogging(true);
  }
  void TearDown() override {
    agent_->setEnableLogging(false);
    AgentTest::TearDown();
  }
};

TEST_F(VexaLogTest, TheDayFileIsCreatedAppendedAndRolledAfterMidnight) {
  clock_->setWallTime(localTime(2026, 12, 10, 23, 58));
  VexaLog("first %d", 1);
  VexaLog("second %s", "line");
  ASSERT_EQ(dayFiles(), std::vector<std::string>{"20261210"});
  const std::string day1 = readAll(VexaInternalLogger::docFolderPath() / "20261210");
  EXPECT_NE(day1.find(": first 1\n"), std::string::npos);
  EXPECT_NE(day1.find(": second line\n"), std::string::npos);
  EXPECT_LT(day1.find("first 1"), day1.find("second line"));
  EXPECT_NE(day1.find(" +0000: "), std::string::npos);

  clock_->advance(std::chrono::minutes(3));
  VexaLog("after midnight");
  EXPECT_EQ(dayFiles(), (std::vector<std::string>{"20261210", "20261211"}));
  EXPECT_EQ(readAll(VexaInternalLogger::docFolderPath() / "20261210"), day1);
}

TEST_F(VexaLogTest, DayFilesAreReadableByTheirUserOnlyAlsoAfterAnOlderWideFileAndAnUpload) {
  auto mode = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0u;
  };
  const fs::path folder = VexaInternalLogger::docFolderPath();
  clock_->setWallTime(localTime(2026, 12, 10, 9, 0));
  VexaLog("a new day");
  EXPECT_EQ(mode(folder / "20261210"), 0600u);
  // A file an older version left readable by everyone is narrowed at the next line.
  std::ofstream(folder / "20261211") << "older line\n";
  fs::permissions(folder / "20261211", fs::perms(0644));
  clock_->setWallTime(localTime(2026, 12, 11, 9, 0));
  VexaLog("the next day");
  EXPECT_EQ(mode(folder / "20261211"), 0600u);
  EXPECT_NE(readAll(folder / "20261211").find("older line\n"), std::string::npos);
  // What is left after an upload took part of the file is rewritten the same way.
  mdm::Answer taken{200, "{}"};
  taken.heldBy = std::make_shared<mdm::AnswerGate>();  // until the line is written
  server_->script(mdm::kLogPath, taken);
  VexaInternalLogger::shared().uploadFile("20261211");
  ASSERT_TRUE(server_->waitFor(mdm::kLogPath, 1));
  VexaLog("during the upload");
  taken.heldBy->open();
  ASSERT_TRUE(runMainUntil([&] {
    return readAll(folder / "20261211").find("Log 20261211 uploaded") != std::string::npos;
  }));
  EXPECT_EQ(readAll(folder / "20261211").find("older line"), std::string::npos);
  EXPECT_EQ(mode(folder / "20261211"), 0600u);
}

TEST_F(VexaLogTest, NothingIsWrittenOrSentWhileLoggingIsOff) {
  agent_->setEnableLogging(false);
  VexaLog("quiet");
  VexaInternalLogger::shared().uploadFile("20261210");
  EXPECT_TRUE(dayFiles().empty());
  EXPECT_EQ(server_->count(mdm::kLogPath), 0u);
}

TEST_F(VexaLogTest, AnUnwritableFolderDropsTheLineWithoutLoggingItsOwnFailure) {
  // A file where the folder should be: every write fails, and the failure is not logged
  // through the log again.
  const fs::path folder = VexaInternalLogger::docFolderPath();
  fs::create_directories(folder.parent_path());
  std::ofstream(folder) << "in the way";
  for (int i = 0; i < 3; ++i) VexaLog("line %d", i);
  EXPECT_EQ(readAll(folder), "in the way");
}

TEST_F(VexaLogTest, UploadSendsEachDayFileAsAFormAndRemovesOnlyWhatTheServerTook) {
  clock_->setWallTime(localTime(2026, 12, 9, 12, 0));
  VexaLog("yesterday's line");
  clock_->setWallTime(localTime(2026, 12, 10, 12, 0));
  const fs::path folder = VexaInternalLogger::docFolderPath();
  // A file that is not text is never sent and stays.
  std::ofstream(folder / "20261201", std::ios::binary) << std::string("\xff\xfe\x00\x01", 4);

  server_->script(mdm::kLogPath, {500, R"({"message":"busy"})"});
  server_->script(mdm::kLogPath, {500, R"({"message":"busy"})"});
  VexaInternalLogger::shared().uploadLog();
  // uploadLog itself logged to today's file, so two files went out and both were refused.
  // Both answers are awaited: the server hands out its scripted answers as it handles the
  // requests, so one still in hand would take the answer meant for the next upload.
  ASSERT_TRUE(server_->waitFor(mdm::kLogPath, 2));
  ASSERT_TRUE(runMainUntil([&] {
    const std::string today = readAll(folder / "20261210");
    return today.find("Unable to upload log: 20261209") != std::string::npos &&
           today.find("Unable to upload log: 20261210") != std::string::npos;
  }));
  EXPECT_NE(readAll(folder / "20261209").find("yesterday's line"), std::string::npos);

  const auto first = server_->requests(mdm::kLogPath);
  const mdm::Request* yesterday = nullptr;
  for (const auto& r : first)
    if (r.part("file") && r.part("file")->filename->ends_with("20261209")) yesterday = &r;
  ASSERT_NE(yesterday, nullptr);
  ASSERT_TRUE(yesterday->parts.has_value());
  EXPECT_EQ(yesterday->part("serial")->value, VexaIdentifier::getUUID());
  EXPECT_EQ(yesterday->part("bundle")->value, "com.orvo.OrvoMobile");
  EXPECT_EQ(yesterday->part("manufacturer")->value, "Apple");
  EXPECT_EQ(yesterday->part("file")->contentType, "\"text/plain\"");
  EXPECT_EQ(*yesterday->part("file")->filename, (folder / "20261209").string());
  EXPECT_NE(yesterday->part("file")->value.find("yesterday's line"), std::string::npos);
  EXPECT_EQ(yesterday->header("Content-Type").rfind("multipart/form-data; boundary=--Vexa-Boundary-", 0), 0u);

  server_->clearRequests();
  VexaInternalLogger::shared().uploadFile("20261209");
  ASSERT_TRUE(runMainUntil([&] { return !fs::exists(folder / "20261209"); }));
  EXPECT_TRUE(fs::exists(folder / "20261201"));
  EXPECT_EQ(server_->count(mdm::kLogPath), 1u);
}

// A day file the storage cannot give (a lasting read error): the upload neither sends it nor,
// after the server took the other days, removes it; the log says which file and why.
TEST_F(VexaLogTest, AnUnreadableDayFileIsNeitherUploadedNorRemoved) {
  if (readerrors::inReadErrorChild()) {
    // The parent's file, moved in among this process's day files (it fails wherever it is).
    const fs::path parentFile = std::getenv("VEXA_UNREADABLE_DAY");
    clock_->setWallTime(localTime(2026, 12, 10, 12, 0));
    VexaLog("today's line");
    const fs::path folder = VexaInternalLogger::docFolderPath();
    const fs::path day = folder / "20261209";
    ASSERT_EQ(::rename(parentFile.c_str(), day.c_str()), 0);
    server_->setDefault(mdm::kLogPath, {200, "{}"});
    VexaInternalLogger::shared().uploadLog();
    ASSERT_TRUE(server_->waitFor(mdm::kLogPath, 1));
    ASSERT_TRUE(runMainUntil([&] { return readAll(folder / "20261210").find("Log 20261210 uploaded") != std::string::npos; }))
        << "today's upload was not answered";
    const auto sent = server_->requests(mdm::kLogPath);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent[0].part("file") && sent[0].part("file")->filename);
    EXPECT_EQ(*sent[0].part("file")->filename, (folder / "20261210").string());
    EXPECT_NE(sent[0].part("file")->value.find(
                  "Failed to prepare log 20261209 to upload (it could not be read: a read error of the device's storage)"),
              std::string::npos)
        << sent[0].part("file")->value;
    EXPECT_TRUE(fs::exists(day));
    EXPECT_EQ(::rename(day.c_str(), parentFile.c_str()), 0);  // back, for the parent to read
    return;
  }
  std::string lines;
  for (int i = 1; i <= 50; ++i) lines += "2026-12-09 10:00:00 +0000: line " + std::to_string(i) + "\n";
  const fs::path file = testHome() / "unreadable-day";
  std::ofstream(file, std::ios::binary) << lines;
  ::setenv("VEXA_UNREADABLE_DAY", file.c_str(), 1);
  const auto child = readerrors::runThisTestWithReadErrors({file});
  ::unsetenv("VEXA_UNREADABLE_DAY");
  EXPECT_EQ(child.status, 0) << child.output;
  EXPECT_EQ(readback::readFile(file), lines);
  fs::remove(file);
}

TEST_F(VexaLogTest, LinesWrittenWhileAnUploadRunsAreKept) {
  clock_->setWallTime(localTime(2026, 12, 10, 9, 0));
  VexaLog("before the upload");
  mdm::Answer taken{200, "{}"};
  taken.heldBy = std::make_shared<mdm::AnswerGate>();  // until the line is written
  server_->script(mdm::kLogPath, taken);
  VexaInternalLogger::shared().uploadFile("20261210");
  ASSERT_TRUE(server_->waitFor(mdm::kLogPath, 1));
  VexaLog("during the upload");
  taken.heldBy->open();
  const fs::path file = VexaInternalLogger::docFolderPath() / "20261210";
  ASSERT_TRUE(runMainUntil([&] { return readAll(file).find("Log 20261210 uploaded") != std::string::npos; }));
  const std::string left = readAll(file);
  EXPECT_EQ(left.find("before the upload"), std::string::npos);
  EXPECT_NE(left.find("during the upload"), std::string::npos);
}

TEST_F(VexaLogTest, ClearOldLogsRemovesFilesOfFourDaysOrMore) {
  clock_->setWallTime(localTime(2026, 12, 10, 8, 0));
  const fs::path folder = VexaInternalLogger::docFolderPath();
  fs::create_directories(folder);
  for (const char* name : {"20261208", "20261206", "20261201", "notadate"}) std::ofstream(folder / name) << "x\n";
  VexaInternalLogger::clearOldLogs();
  EXPECT_EQ(dayFiles(), (std::vector<std::string>{"20261208", "notadate"}));
}

}  // namespace
}  // namespace kestra::agenttest

namespace kestra::agenttest {
namespace {

TEST_F(VexaLogTest, AddressesAreLoggedWithoutTheirUserInfo) {
  const std::pair<const char*, const char*> cases[] = {
      {"server https://user:secret@mdm.example.com/api set", "server https://mdm.example.com/api set"},
      {R"({"value":"ftp://u:p@files.example.com:21/fw.bin"})", R"({"value":"ftp://files.example.com:21/fw.bin"})"},
      {"two http://a@x.example http://b:c@y.example?q=1@2", "two http://x.example http://y.example?q=1@2"},
      {"plain user@example.com stays", "plain user@example.com stays"},
  };
  for (const auto& [line, logged] : cases) VexaLog("%s", line);
  const std::string text = readAll(VexaInternalLogger::docFolderPath() / dayFiles().at(0));
  for (const auto& [line, logged] : cases) EXPECT_NE(text.find(std::string(": ") + logged + "\n"), std::string::npos) << logged;
  EXPECT_EQ(text.find("secret"), std::string::npos);
}

// Every form an address with user information takes, as it reaches the SDK's log hook, the
// day file, the console and the upload: none of them keeps the user or the password.
TEST_F(VexaLogTest, NoFormOfAnAddressKeepsItsUserInformationInAnyLineOrUpload) {
  const std::pair<const char*, const char*> cases[] = {
      {"alice:s3cr3t@mdm.example.com", "mdm.example.com"},
      {"alice:s3cr3t@mdm.example.com:443", "mdm.example.com:443"},
      {"//alice:s3cr3t@mdm.example.com/api", "//mdm.example.com/api"},
      {"https:/alice:s3cr3t@mdm.example.com", "https:/mdm.example.com"},
      {"https://alice:s3cr3t@[2001:db8::1]:8443/api", "https://[2001:db8::1]:8443/api"},
      {"alice:s3cr3t@[::1]:443", "[::1]:443"},
      {"alice%3As3cr3t@mdm.example.com", "mdm.example.com"},
      {"https://alice%40corp:s3cr3t%40x@mdm.example.com/", "https://mdm.example.com/"},
      {"alice:s3@cr3t@mdm.example.com:443", "mdm.example.com:443"},
      {"https://alice:s3@cr3t@mdm.example.com/a@b", "https://mdm.example.com/a@b"},
      {"serverIP=alice:s3cr3t@mdm.example.com", "serverIP=mdm.example.com"},
      {R"({"key":"mobileMDM_serverIP","value":"alice:s3cr3t@mdm.example.com:443"})",
       R"({"key":"mobileMDM_serverIP","value":"mdm.example.com:443"})"},
      // An "=" in the password or the path is no "name=" in front of the address, and an
      // address with a scheme further on in the word does not keep the first one's password.
      {"alice:s3=cr3t@mdm.example.com", "mdm.example.com"},
      {"alice%3As3cr3t@mdm.example.com/?a=b", "mdm.example.com/?a=b"},
      {"alice:s3cr3t@mdm.example.com/login?next=https://portal.example.com",
       "mdm.example.com/login?next=https://portal.example.com"},
      {"alice:s3cr3t@mdm.example.com:8443/a:/b", "mdm.example.com:8443/a:/b"},
      // A whole address percent-encoded (in a query value, a form body), once or twice: what
      // goes is taken from the text as it stands.
      {"?next=https%3A%2F%2Falice%3As3cr3t%40mdm.example.com%2Fapi", "?next=https%3A%2F%2Fmdm.example.com%2Fapi"},
      {"server=alice%3As3cr3t%40mdm.example.com", "server=mdm.example.com"},
      {"server=alice%253As3cr3t%2540mdm.example.com%253A443", "server=mdm.example.com%253A443"},
      {"?next=https%253A%252F%252Falice%253As3cr3t%2540mdm.example.com", "?next=https%253A%252F%252Fmdm.example.com"},
      // A host name beyond ASCII.
      {"https://alice:s3cr3t@\xc3\xb1" "andu.example/", "https://\xc3\xb1" "andu.example/"},
      {"alice:s3cr3t@\xc3\xb1" "andu.example:443", "\xc3\xb1" "andu.example:443"},
      // Not addresses with a password: left as they are.
      {"mail to bob@example.com", "mail to bob@example.com"},
      {"mail to=bob%40example.com 100%25", "mail to=bob%40example.com 100%25"},
      {"[::1]:443 and 10:30 @ noon", "[::1]:443 and 10:30 @ noon"},
  };
  devices::LogCapture hook;
  ::testing::internal::CaptureStderr();
  for (const auto& [line, logged] : cases) {
    VexaLog("address %s", line);
    KXUNISDKGlobals::LOG("TCP Connect to %s", line);
  }
  const std::string console = ::testing::internal::GetCapturedStderr();
  const std::string file = readAll(VexaInternalLogger::docFolderPath() / dayFiles().at(0));
  const auto hooked = hook.lines();
  for (const auto& [line, logged] : cases) {
    SCOPED_TRACE(line);
    EXPECT_NE(file.find(std::string(": address ") + logged + "\n"), std::string::npos);
    EXPECT_NE(console.find(std::string(": address ") + logged + "\n"), std::string::npos);
    EXPECT_NE(std::find(hooked.begin(), hooked.end(), std::string("TCP Connect to ") + logged), hooked.end());
  }

  // The server hands out a management address with credentials: its "Config response" line
  // keeps none of them either.
  server_->setDefault(mdm::kConfigurationPath,
                      {200, R"([{"key":"mobileMDM_serverIP","value":"alice:s3cr3t@mdm.example.com:443"}])"});
  agent_->configCheckinWithCompletion(nullptr);
  ASSERT_TRUE(advanceUntil(
      [&] { return readAll(VexaInternalLogger::docFolderPath() / dayFiles().at(0)).find("Config response") !=
                   std::string::npos; },
      std::chrono::seconds(30)));

  server_->script(mdm::kLogPath, {200, "{}"});
  VexaInternalLogger::shared().uploadLog();
  ASSERT_TRUE(server_->waitFor(mdm::kLogPath, 1));
  std::string uploaded;
  for (const auto& r : server_->requests(mdm::kLogPath))
    if (const auto* part = r.part("file")) uploaded += part->value;
  EXPECT_NE(uploaded.find(R"("value":"mdm.example.com:443")"), std::string::npos);
  EXPECT_NE(uploaded.find("address mail to bob@example.com"), std::string::npos);
  for (const std::string& text : {file, console, uploaded}) {
    EXPECT_EQ(text.find("cr3t"), std::string::npos);
    EXPECT_EQ(text.find("alice"), std::string::npos);
  }
  for (const auto& line : hooked) {
    EXPECT_EQ(line.find("cr3t"), std::string::npos) << line;
    EXPECT_EQ(line.find("alice"), std::string::npos) << line;
  }
}

// A password may hold any character, and an address may stand in a query string or a
// fragment: as the configuration answer's values, and as lines the SDK and the agent log,
// none of it reaches the day file, the console, the SDK's log hook or the upload.
TEST_F(VexaLogTest, SecretsInQueryStringsAndBehindEveryDelimiterReachNoLog) {
  // The user "alice", a password "Pw9" + delimiter + "Zq7".
  const std::string delimiters[] = {"\"", " ", "{", "#", "/", "?", "\x01", "}", "&", "=", "\t", "\\", "'"};
  std::vector<std::string> addresses = {
      "https://portal.example.com/login?proxy=alice:Pw9Zq7@proxy.example.com:8080",
      "https://portal.example.com/login?next=//alice:Pw9Zq7@portal2.example.com/x",
      "?proxy=alice:Pw9Zq7@proxy.example.com",
      "https://portal.example.com/#u=alice:Pw9Zq7@proxy.example.com",
      "https://portal.example.com/a?b=1&proxy=alice:Pw9Zq7@proxy.example.com&c=2",
  };
  for (const std::string& d : delimiters) {
    addresses.push_back("https://alice:Pw9" + d + "Zq7@mdm.example.com/api");
    addresses.push_back("//alice:Pw9" + d + "Zq7@mdm.example.com");
    addresses.push_back("https://portal.example.com/login?next=https://alice:Pw9" + d + "Zq7@mdm.example.com/");
  }
  devices::LogCapture hook;
  ::testing::internal::CaptureStderr();
  for (const auto& address : addresses) {
    VexaLog("address %s", address.c_str());
    KXUNISDKGlobals::LOG("TCP Connect to %s", address.c_str());
  }
  // The same addresses as the values of a configuration answer (its "Config response" line
  // holds them as a JSON writer escapes them), scheme-less ones among them.
  nlohmann::json answer = nlohmann::json::array();
  for (const auto& address : addresses) answer.push_back({{"key", "mobileMDM_proxy"}, {"value", address}});
  for (const std::string& d : delimiters)
    answer.push_back({{"key", "mobileMDM_serverIP"}, {"value", "alice:Pw9" + d + "Zq7@mdm.example.com:443"}});
  server_->setDefault(mdm::kConfigurationPath, {200, answer.dump()});
  agent_->configCheckinWithCompletion(nullptr);
  ASSERT_TRUE(advanceUntil(
      [&] { return readAll(VexaInternalLogger::docFolderPath() / dayFiles().at(0)).find("Config response") !=
                   std::string::npos; },
      std::chrono::seconds(30)));
  const std::string console = ::testing::internal::GetCapturedStderr();
  const std::string file = readAll(VexaInternalLogger::docFolderPath() / dayFiles().at(0));

  server_->script(mdm::kLogPath, {200, "{}"});
  VexaInternalLogger::shared().uploadLog();
  ASSERT_TRUE(server_->waitFor(mdm::kLogPath, 1));
  std::string uploaded;
  for (const auto& r : server_->requests(mdm::kLogPath))
    if (const auto* part = r.part("file")) uploaded += part->value;

  const auto hooked = hook.lines();
  ASSERT_FALSE(hooked.empty());
  EXPECT_NE(uploaded.find("Config response"), std::string::npos);
  for (const auto& [form, text] : {std::pair<const char*, const std::string&>{"file", file},
                                   {"console", console},
                                   {"upload", uploaded}}) {
    SCOPED_TRACE(form);
    EXPECT_NE(text.find("mdm.example.com"), std::string::npos);
    for (const char* secret : {"alice", "Pw9", "Zq7"}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  for (const auto& line : hooked)
    for (const char* secret : {"alice", "Pw9", "Zq7"}) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// While uploads fail the folder fills up; the newest lines are kept: the oldest day files go
// to make room, as many as it takes and no more.
TEST_F(VexaLogTest, AFullLogFolderKeepsTheNewestLines) {
  clock_->setWallTime(localTime(2026, 12, 10, 9, 0));
  const fs::path folder = VexaInternalLogger::docFolderPath();
  fs::create_directories(folder);
  const std::string threeMegabytes(3 * 1024 * 1024, 'x');
  for (const char* name : {"20261207", "20261208", "20261209"}) std::ofstream(folder / name) << threeMegabytes;
  VexaLog("the newest line");
  EXPECT_EQ(dayFiles(), (std::vector<std::string>{"20261208", "20261209", "20261210"}));
  EXPECT_NE(readAll(folder / "20261210").find("the newest line"), std::string::npos);
  VexaLog("and the next");
  EXPECT_EQ(dayFiles(), (std::vector<std::string>{"20261208", "20261209", "20261210"}));
  EXPECT_NE(readAll(folder / "20261210").find("and the next"), std::string::npos);
}

// A line that would not fit even with every older day gone is dropped, and the days waiting
// for an upload stay: removing them would make no room.
TEST_F(VexaLogTest, OlderDaysStayWhenTheirRemovalWouldNotMakeRoom) {
  clock_->setWallTime(localTime(2026, 12, 10, 9, 0));
  const fs::path folder = VexaInternalLogger::docFolderPath();
  fs::create_directories(folder);
  const std::string oneMegabyte(1024 * 1024, 'x');
  for (const char* name : {"20261207", "20261208", "20261209"}) std::ofstream(folder / name) << oneMegabyte;
  std::ofstream(folder / "20261210") << std::string(9 * 1024 * 1024, 'y');
  VexaLog("one line too many");
  EXPECT_EQ(dayFiles(), (std::vector<std::string>{"20261207", "20261208", "20261209", "20261210"}));
  for (const char* name : {"20261207", "20261208", "20261209"})
    EXPECT_TRUE(readAll(folder / name) == oneMegabyte) << name;
  EXPECT_EQ(readAll(folder / "20261210").find("one line too many"), std::string::npos);
}

TEST_F(VexaLogTest, TheLogFolderStopsGrowingAtItsBound) {
  const std::string line(1024, 'x');
  // Each line goes to the console too: kept off the test's own (nine megabytes).
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 9 * 1024; ++i) VexaLog("%s", line.c_str());
  const std::size_t echoed = ::testing::internal::GetCapturedStderr().size();
  EXPECT_GT(echoed, std::size_t(9) * 1024 * 1024);
  uintmax_t total = 0;
  for (const auto& name : dayFiles()) total += fs::file_size(VexaInternalLogger::docFolderPath() / name);
  EXPECT_LE(total, uintmax_t(8) * 1024 * 1024);
  EXPECT_GT(total, uintmax_t(7) * 1024 * 1024);
}

}  // namespace
}  // namespace kestra::agenttest
