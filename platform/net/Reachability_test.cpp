/*
 * Checks the default-route rule on hand-written routing tables, then the replaceable probe against
 * the machine's own answer. The table test passes text and interface names straight to
 * `statusFrom`, so it gives the same result on any host. The other two tests set a probe shared by
 * the whole process, so each must put back nullptr before it ends, or later tests would see its
 * answer.
 */
#include "platform/net/Reachability.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "testing/home/DoorLines.h"

namespace net {
namespace {

// Has more than eight fields, so the length check lets it through and the "Iface" name is what
// drops it. Fields are split on white space, so the padded "Gateway " and the double tab do no
// harm.
#define ROUTE_HEADER \
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"

TEST(ReachabilityTest, NeedsADefaultRouteThroughAnUpInterface) {
  const std::string v4Default = ROUTE_HEADER
      "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
  const std::string v4LocalOnly = ROUTE_HEADER
      "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
  const std::string v6Default =
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "fe800000000000000000000000000001 00000400 00000001 00000000 00000003 wlan0\n";
  // Flags 00200200 & 0x200 is not zero, so this row is refused although its destination is 0/0.
  // Its case lists "lo" as up, leaving the flag as the one reason for the refusal.
  const std::string v6Reject =
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200 lo\n";
  struct Case {
    const char* name;
    std::string v4, v6;
    std::set<std::string> up;
    NetworkStatus expected;
  };
  // The garbage rows split into 3, 0 and 2 fields, short of the 8 and 10 that the parsers need
  // before indexing.
  const std::vector<Case> cases = {
      {"IPv4 default route on an up interface", v4Default, "", {"eth0"}, ReachableViaWiFi},
      {"interface down", v4Default, "", {}, NotReachable},
      {"only a local network route", v4LocalOnly, "", {"eth0"}, NotReachable},
      {"IPv6 default route", "", v6Default, {"wlan0"}, ReachableViaWiFi},
      {"IPv6 reject route on loopback", "", v6Reject, {"lo"}, NotReachable},
      {"no routes at all", "", "", {"eth0"}, NotReachable},
      {"garbage", "not a table\n\n", "x y\n", {"eth0"}, NotReachable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Reachability::statusFrom(c.v4, c.v6, c.up), c.expected);
  }
}

TEST(ReachabilityTest, ProbeReplacesTheSystemAnswer) {
  auto r = Reachability::reachabilityForInternetConnection();
  Reachability::setProbe([] { return NotReachable; });
  EXPECT_EQ(r->currentReachabilityStatus(), NotReachable);
  // `statusFrom` cannot return this value, so seeing it proves that the answer came from the
  // probe.
  Reachability::setProbe([] { return ReachableViaWWAN; });
  EXPECT_EQ(r->currentReachabilityStatus(), ReachableViaWWAN);
  Reachability::setProbe(nullptr);
  EXPECT_EQ(r->currentReachabilityStatus(), Reachability::systemStatus());
}

// A probe of the caller's that throws (a standard exception, an int) answers as the system
// would, the door naming its type; the next answer is the probe's own.
TEST(ReachabilityTest, AProbeThatThrowsAnswersAsTheSystemWould) {
  for (const char* type : {"std::runtime_error", "int"}) {
    SCOPED_TRACE(type);
    testhome::DoorLines door;
    bool throwing = true;
    // Captures `throwing` and `type` by reference, so the probe must be removed before this
    // iteration's locals go.
    Reachability::setProbe([&] {
      if (throwing) {
        if (std::string(type) == "int") throw 42;
        throw std::runtime_error("probe");
      }
      return ReachableViaWWAN;
    });
    auto r = Reachability::reachabilityForInternetConnection();
    EXPECT_EQ(r->currentReachabilityStatus(), Reachability::systemStatus());
    EXPECT_EQ(door.lines(), std::vector<std::string>{std::string("Reachability: probe failed by an exception (") + type + ")"});
    // The probe is not set again: a throw costs one answer and leaves the probe in place.
    throwing = false;
    EXPECT_EQ(r->currentReachabilityStatus(), ReachableViaWWAN);
    Reachability::setProbe(nullptr);
  }
}

}  // namespace
}  // namespace net
