#include "testing/services/ServiceProcess.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testing/net/LoopbackPort.h"

namespace services {
namespace {

// A program that never listens, started on a port another program (this test) listens on:
// the start must not take the other's answer for the program's.
TEST(ServiceProcessTest, APortAnotherProgramListensOnIsNotTakenForTheProgramsOwn) {
  int port = 0;
  const int held = net::testing::bindLoopback(port);
  ASSERT_EQ(::listen(held, 4), 0);
  TempFolder folder("service-test");
  ServiceProcess sleeper;
  EXPECT_FALSE(sleeper.start({"/bin/sleep", "60"}, folder.path() / "sleep.log", port));
  EXPECT_TRUE(sleeper.portTaken());
  EXPECT_FALSE(sleeper.running());
  EXPECT_NE(sleeper.error().find("taken by another program"), std::string::npos) << sleeper.error();
  ::close(held);

  // A program that listens on the port it is given is ready once it does.
  ServiceProcess server;
  int used = 0;
  const auto command = [](int p) {
    return std::vector<std::string>{"/usr/bin/python3", "-c",
                                    "import socket, time\n"
                                    "s = socket.socket()\n"
                                    "s.bind(('127.0.0.1', " + std::to_string(p) + "))\n"
                                    "s.listen()\n"
                                    "time.sleep(60)\n"};
  };
  ASSERT_TRUE(server.startOnFreePort(command, folder.path() / "server.log", used)) << server.error();
  EXPECT_GT(used, 0);
  EXPECT_FALSE(server.portTaken());
  server.stop();
  EXPECT_FALSE(server.running());
}

}  // namespace
}  // namespace services
