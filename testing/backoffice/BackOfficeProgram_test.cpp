// The back-office server as a program: port and data folder from the command line.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/net/HttpTestServers.h"
#include "testing/backoffice/Operations.h"
#include "testing/home/WaitRanOut.h"

namespace backoffice {
namespace {

// Starts the program in a child process and returns its pid to the parent, or -1 when fork fails.
// `args` is taken by value because argv points into its strings, which must stay alive until
// execv. The child's output goes to /dev/null; if execv returns at all, the child ends with 127,
// which no test here takes for an expected code.
pid_t spawn(std::vector<std::string> args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(BACKOFFICE_PROGRAM));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execv(BACKOFFICE_PROGRAM, argv.data());
    ::_exit(127);
  }
  return pid;
}

// Blocks until the child ends and reaps it, so it can be asked once per pid. A child killed by a
// signal gives -1, not a code.
int exitCode(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(BackOfficeProgramTest, ServesTheDataFolderOnTheGivenPort) {
  // A data folder of its own: one warehouse.
  auto dir = std::filesystem::temp_directory_path() / ("backoffice-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "warehouses.json") << R"([{"Code":"ZZ9","Descript":"Test","Name":"T","Addr1":"A"}])";
  const int port = net::testing::freePort();
  pid_t pid = spawn({"--port", std::to_string(port), "--data", dir.string()});
  ASSERT_GT(pid, 0);

  httplib::Client client("127.0.0.1", port);
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
      "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
      "<GetWarehouse xmlns=\"http://tempuri.org/\">\n</GetWarehouse></soap:Body></soap:Envelope>";
  int status = 0;
  std::string answer;
  // The program needs a moment to start listening: asked again until it answers or ends (a
  // loaded machine may take seconds to start it).
  const auto deadline = std::chrono::steady_clock::now() + testhome::waitLimit();
  bool ended = false;
  // Three ways out: an HTTP status came, the child ended, or the deadline passed with status still
  // 0. A refused connection gives a false result and leads to the next try.
  while (status == 0 && !ended && std::chrono::steady_clock::now() < deadline) {
    if (auto res = client.Post(kMobilePath, {{"SOAPAction", "http://tempuri.org/GetWarehouse"}}, body,
                               "text/xml; charset=utf-8")) {
      status = res->status;
      answer = res->body;
    } else {
      // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended. That
      // call also reaps it, so the ASSERT below returns before kill and exitCode could use a pid
      // that is gone.
      ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_FALSE(ended) << "the program ended before it answered";
  // EXPECT, not ASSERT, from here on: a wrong answer must still reach the kill and the folder's
  // removal below.
  EXPECT_EQ(status, 200);
  EXPECT_NE(answer.find("ZZ9"), std::string::npos);
  auto image = client.Get("/styleimages/TS100_BLK_front.jpg");
  EXPECT_TRUE(image);
  if (image) {
    EXPECT_EQ(image->status, 404);  // not in this folder
  }

  ::kill(pid, SIGTERM);
  // Expecting 0 means that the program has to catch SIGTERM and return normally; dying of the
  // signal would give -1.
  EXPECT_EQ(exitCode(pid), 0);
  std::filesystem::remove_all(dir);
}

TEST(BackOfficeProgramTest, RefusesBadArgumentsAndBadData) {
  // Code 2 stands for bad arguments: none at all, a port that is no number, a flag without its
  // value. Good arguments with a data file that is cut short give 1 instead.
  EXPECT_EQ(exitCode(spawn({})), 2);
  EXPECT_EQ(exitCode(spawn({"--port", "x"})), 2);
  EXPECT_EQ(exitCode(spawn({"--port"})), 2);
  auto dir = std::filesystem::temp_directory_path() / ("backoffice-bad-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "styles.json") << "[{";
  EXPECT_EQ(exitCode(spawn({"--port", std::to_string(net::testing::freePort()), "--data", dir.string()})), 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace backoffice
