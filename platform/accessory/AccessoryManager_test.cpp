/*
 * Runs registries over temporary folders and checks what they list, post and log as descriptors,
 * sockets and serial devices come and go. Small helpers play the device: they listen on a socket,
 * move a descriptor into place and record what the registry reports. A test then settles in one of
 * two ways. It pumps the main run loop until an expected count is reached, which the delegate
 * calls and notifications need because they run on the main queue, or it calls rescan() and looks
 * at the list at once on its own thread. Tests that spoil a source capture stderr before the
 * change and check afterwards that the accessory is still attached.
 */
#include "platform/accessory/AccessoryManager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <fstream>
#include <stdexcept>
#include <utility>
#include <nlohmann/json.hpp>

#include "platform/accessory/Session.h"
#include "platform/foundation/RunLoop.h"
#include "testing/home/DoorLines.h"
#include "testing/home/WaitRanOut.h"
#include "testing/preload/ReadErrorChild.h"

namespace accessory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// mkdtemp replaces the XXXXXX in the buffer it is given, so the template has to be a writable
// string. Each call makes a fresh folder, so no test sees another's descriptors.
fs::path makeTempDir() {
  std::string tmpl = (fs::temp_directory_path() / "kestra-accessory-XXXXXX").string();
  return fs::path(mkdtemp(tmpl.data()));
}

// False means the wait limit passed first. Callers assert on the result, so a timeout ends the
// test before it indexes a list that may still be empty.
[[nodiscard]] bool pumpUntil(const std::function<bool()>& c) { return foundation::RunLoop::main().runUntil(c, testhome::waitLimit()); }

// Call this before writing the descriptor, since a descriptor without its socket does not attach.
// The path has to fit sun_path with its terminating zero. The caller closes the returned
// descriptor.
int listenAt(const fs::path& p) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, p.c_str());
  // The backlog set below lets a connection complete before the test calls accept().
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 4);
  return fd;
}

// Replaces the file in one step: the text goes to a hidden name in the same folder (sleeve.json by
// way of .sleeve.json.tmp) and is then renamed, so a reader finds the old text or the new, not
// half of one. It also puts a new file under the name, which the registry takes as a new attach
// when the descriptor is good.
void writeFile(const fs::path& p, const std::string& text) {
  std::string name = ".";
  name += p.filename().string();
  name += ".tmp";
  fs::path tmp = p.parent_path() / name;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the rename.
  std::ofstream(tmp) << text;
  fs::rename(tmp, p);
}

// Observes the registry's notifications and its accessories' detach callbacks.
struct Watcher : AccessoryDelegate, std::enable_shared_from_this<Watcher> {
  // Both observers are keyed by this object and limited to the one registry, so notifications from
  // other registries do not count. Create it with make_shared: weak_from_this() is empty without a
  // shared owner, and the delegate would then not be told of anything.
  explicit Watcher(AccessoryManager& r) : registry(r) {
    auto& c = foundation::NotificationCenter::defaultCenter();
    c.addObserver(this, kAccessoryDidConnectNotification, &registry, [this](const auto& n) {
      // The parameter is generic, so its type is dependent and the compiler needs the word
      // template before get.
      connected.push_back(n.userInfo[kAccessoryKey]["name"].template get<std::string>());
      // The delegate is set only here, so an accessory whose connect notification was not
      // delivered tells this watcher nothing when it detaches.
      if (auto a = registry.accessoryFromNotification(n)) a->setDelegate(weak_from_this());
    });
    c.addObserver(this, kAccessoryDidDisconnectNotification, &registry, [this](const auto& n) {
      disconnected.push_back(n.userInfo[kAccessoryKey]["name"].template get<std::string>());
    });
  }
  // Both callbacks hold a raw pointer to this object, so they have to be gone before its vectors
  // are.
  ~Watcher() override { foundation::NotificationCenter::defaultCenter().removeObserver(this); }
  void accessoryDidDisconnect(const std::shared_ptr<Accessory>& a) override {
    told.push_back(a->name());
    // Stays true once set, so a single check at the end covers every call made until then.
    toldWhileConnected = toldWhileConnected || a->isConnected();
  }
  AccessoryManager& registry;
  std::vector<std::string> connected, disconnected, told;
  bool toldWhileConnected = false;
};

// Follows one socket accessory through attach, session, detach and re-attach, with unusable
// descriptors lying beside it in the folder.
TEST(AccessoryManagerTest, SocketAccessoriesComeAndGoWithTheirDescriptors) {
  fs::path dir = makeTempDir();
  AccessoryManager registry(dir);
  registry.registerForLocalNotifications();
  // Made before the first descriptor, so no connect notification is missed. Declared after the
  // registry, it is destroyed first, while its reference is still valid.
  auto watcher = std::make_shared<Watcher>(registry);

  int good = listenAt(dir / "sleeve.sock");
  int other = listenAt(dir / "broken.sock");
  // This one has a listening socket, so only the type of its name can keep it out. The next is the
  // reverse: well formed, but with no socket.
  writeFile(dir / "broken.json", "{\"name\": 42}");  // wrong type: skipped
  writeFile(dir / "stale.json", R"({"name":"Gone","protocolStrings":["p"]})");  // no socket
  writeFile(dir / "sleeve.json", R"({"name":"Pellan PX4","manufacturer":"Sabrel","modelNumber":"PX4",
      "serialNumber":"S1","firmwareRevision":"2.63","hardwareRevision":"1.0",
      "protocolStrings":["com.sabrel.pellan.pro.bar","com.sabrel.pellan.pro.msr"]})");
  // Waits for the notification and not for the list, because the delegate checked further down is
  // set while the notification is handled.
  ASSERT_TRUE(pumpUntil([&] { return watcher->connected.size() == 1; }));
  auto list = registry.connectedAccessories();
  ASSERT_EQ(list.size(), 1u);
  const auto a = list[0];
  EXPECT_EQ(a->name(), "Pellan PX4");
  EXPECT_EQ(a->modelNumber(), "PX4");
  EXPECT_EQ(a->protocolStrings(), (std::vector<std::string>{"com.sabrel.pellan.pro.bar",
                                                            "com.sabrel.pellan.pro.msr"}));
  EXPECT_TRUE(a->isConnected());
  EXPECT_EQ(watcher->connected, std::vector<std::string>{"Pellan PX4"});

  // A session names its protocol string and opens on the accept byte.
  EXPECT_EQ(Session::open(a, "com.other"), nullptr);
  auto session = Session::open(a, "com.sabrel.pellan.pro.msr");
  ASSERT_NE(session, nullptr);
  int conn = ::accept(good, nullptr, nullptr);
  // Zeroed so that the bytes read end in a terminator: the request is 25 characters and a newline,
  // 26 of the 64 bytes.
  char request[64] = {};
  ASSERT_GT(::read(conn, request, sizeof request), 0);
  EXPECT_STREQ(request, "com.sabrel.pellan.pro.msr\n");

  // A descriptor of a process that has gone is ignored (a pid above any pid_max), and so is
  // one whose pid no process can have.
  int ghost = listenAt(dir / "ghost.sock");
  writeFile(dir / "ghost.json", R"({"name":"Ghost","protocolStrings":["p"],"pid":2147483000})");
  // kill(2) takes 0 and -1 as groups of processes, and both 4294967295 and 18446744073709551615
  // become -1 when cut to a signed 32-bit pid. Used unchecked, such a number could pass for a live
  // process.
  std::vector<int> impossible;
  for (const char* pid : {"4294967295", "0", "-1", "18446744073709551615"}) {
    // The size is read before the push below, so the ids run from impossible0 to impossible3.
    const std::string id = std::string("impossible") + std::to_string(impossible.size());
    impossible.push_back(listenAt(dir / (id + ".sock")));
    writeFile(dir / (id + ".json"), std::string(R"({"name":"Impossible","protocolStrings":["p"],"pid":)") + pid + "}");
  }

  fs::remove(dir / "sleeve.json");
  ASSERT_TRUE(pumpUntil([&] { return watcher->disconnected.size() == 1; }));
  // The ghost and the four impossible descriptors are still in the folder with listening sockets,
  // so an empty list shows that they were ignored too.
  EXPECT_TRUE(registry.connectedAccessories().empty());
  // The test's own pointer keeps the object alive after the registry has dropped it, so its
  // detached state can still be read.
  EXPECT_FALSE(a->isConnected());
  EXPECT_FALSE(registry.isAttached(a));
  // The pump stopped at the disconnect notification, so this also requires the delegate to have
  // been told by then.
  EXPECT_EQ(watcher->told, std::vector<std::string>{"Pellan PX4"});
  EXPECT_FALSE(watcher->toldWhileConnected);
  // The accessory does offer this protocol string, so the refusal comes from its being detached.
  EXPECT_EQ(Session::open(a, "com.sabrel.pellan.pro.bar"), nullptr);

  // Re-attaching makes a new accessory object with a new connection id.
  writeFile(dir / "sleeve.json", R"({"name":"Pellan PX4","protocolStrings":["com.sabrel.pellan.pro.bar"]})");
  ASSERT_TRUE(pumpUntil([&] { return watcher->connected.size() == 2; }));
  auto again = registry.connectedAccessories();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0]->connectionID(), a->connectionID());

  for (int fd : {good, other, ghost, conn}) ::close(fd);
  for (int fd : impossible) ::close(fd);
  fs::remove_all(dir);
}

// An accessory's delegate of the caller's that throws (a standard exception, an int) when told
// the accessory went: nothing reaches the main queue's loop, the disconnection is posted to
// the observers all the same, the door names the call and the exception's type, and the next
// accessory to go is told as before.
TEST(AccessoryManagerTest, ADelegateThatThrowsWhenToldOfTheEndLosesThatCallOnly) {
  struct Thrower final : Watcher {
    using Watcher::Watcher;
    void accessoryDidDisconnect(const std::shared_ptr<Accessory>& a) override {
      // Recorded before the throw, so the call shows in told even when it fails.
      Watcher::accessoryDidDisconnect(a);
      // The exchange empties the member before the function runs, so it throws on the first call
      // only and the second accessory's end is handled normally.
      if (thrower) std::exchange(thrower, nullptr)();
    }
    std::function<void()> thrower;
  };
  struct Thrown {
    const char* type;
    std::function<void()> thrower;
  };
  // The int does not derive from std::exception, so a handler for standard exceptions alone would
  // miss it.
  const Thrown thrown[] = {{"std::runtime_error", [] { throw std::runtime_error("delegate"); }}, {"int", [] { throw 42; }}};
  for (const auto& t : thrown) {
    SCOPED_TRACE(t.type);
    testhome::DoorLines door;
    fs::path dir = makeTempDir();
    AccessoryManager registry(dir);
    registry.registerForLocalNotifications();
    auto watcher = std::make_shared<Thrower>(registry);
    watcher->thrower = t.thrower;
    const int first = listenAt(dir / "first.sock");
    const int second = listenAt(dir / "second.sock");
    writeFile(dir / "first.json", R"({"name":"First","protocolStrings":["p"]})");
    writeFile(dir / "second.json", R"({"name":"Second","protocolStrings":["p"]})");
    // Both connects have to be handled first, because that is when each accessory gets its
    // delegate.
    ASSERT_TRUE(pumpUntil([&] { return watcher->connected.size() == 2; }));

    fs::remove(dir / "first.json");
    ASSERT_TRUE(pumpUntil([&] { return watcher->disconnected.size() == 1; }));
    EXPECT_EQ(watcher->told, std::vector<std::string>{"First"});
    EXPECT_TRUE(door.has(std::string("Accessory: accessoryDidDisconnect failed by an exception (") + t.type + ")"))
        << ::testing::PrintToString(door.lines());

    fs::remove(dir / "second.json");
    ASSERT_TRUE(pumpUntil([&] { return watcher->disconnected.size() == 2; }));
    EXPECT_EQ(watcher->told, (std::vector<std::string>{"First", "Second"}));
    for (int fd : {first, second}) ::close(fd);
    fs::remove_all(dir);
  }
}

// A descriptor rewritten into something that is not an accessory says nothing of the
// accessory attached from it: it is named on the log and the accessory stays attached, the
// same object, still connected.
TEST(AccessoryManagerTest, ADescriptorThatIsNotAnAccessoryIsNamedAndKeepsItsAccessory) {
  fs::path dir = makeTempDir();
  AccessoryManager registry(dir);
  int fd = listenAt(dir / "sleeve.sock");
  const std::string good = R"({"name":"Pellan PX4","protocolStrings":["com.sabrel.pellan.pro.bar"]})";
  writeFile(dir / "sleeve.json", good);
  // Reads the folder on this thread, so the list can be checked on return without pumping. The
  // watcher thread may have attached the accessory already; one descriptor still gives one entry.
  registry.rescan();
  ASSERT_EQ(registry.connectedAccessories().size(), 1u);

  struct Case {
    const char* name;
    const char* descriptor;
    // Text expected in the log. It separates input that does not parse from JSON of the wrong
    // shape.
    const char* said;
  };
  const Case cases[] = {
      {"protocol strings a text", R"({"name":"Pellan PX4","protocolStrings":"com.sabrel.pellan.pro.bar"})",
       "is not an accessory descriptor"},
      {"protocol strings holding a number", R"({"name":"Pellan PX4","protocolStrings":["p", 7]})",
       "is not an accessory descriptor"},
      {"a name that is a number", R"({"name":42,"protocolStrings":["p"]})", "is not an accessory descriptor"},
      {"a list", R"(["Pellan PX4"])", "is not an accessory descriptor"},
      {"not JSON", R"({"name":"Pellan)", "not JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(registry.connectedAccessories().size(), 1u);
    // Fetched anew in each round, because the good descriptor at the end of a round attaches a new
    // object.
    const auto sleeve = registry.connectedAccessories()[0];
    ::testing::internal::CaptureStderr();
    // Written after the capture starts, since the watcher thread may read and log the change
    // before rescan() does.
    writeFile(dir / "sleeve.json", c.descriptor);
    registry.rescan();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_NE(said.find((dir / "sleeve.json").string()), std::string::npos) << said;
    ASSERT_EQ(registry.connectedAccessories().size(), 1u);
    // The same pointer rules out a detach followed by a new attach, which the count alone would
    // not show.
    EXPECT_EQ(registry.connectedAccessories()[0], sleeve);
    EXPECT_TRUE(sleeve->isConnected());
    // A good descriptor again is a new attach (a new descriptor file), as ever.
    writeFile(dir / "sleeve.json", good);
    // Settles the new attach before the next round takes its pointer. Otherwise that round could
    // hold the object about to be replaced.
    registry.rescan();
  }
  // Removed: detached.
  const auto sleeve = registry.connectedAccessories()[0];
  fs::remove(dir / "sleeve.json");
  registry.rescan();
  EXPECT_TRUE(registry.connectedAccessories().empty());
  EXPECT_FALSE(sleeve->isConnected());
  ::close(fd);
  fs::remove_all(dir);
}

TEST(AccessoryManagerTest, ADescriptorWithANewInstanceIsANewAccessoryEvenOnTheSameFiles) {
  // A quick detach and re-attach can bring back the very inode numbers; the instance text
  // the device writes on each attach still tells the two apart.
  fs::path dir = makeTempDir();
  AccessoryManager registry(dir);
  registry.registerForLocalNotifications();
  auto watcher = std::make_shared<Watcher>(registry);
  int fd = listenAt(dir / "sleeve.sock");
  // Unlike writeFile, this truncates and refills the same file, so the inode stays and the
  // instance text has to tell the two apart. A read that falls between the two steps finds no
  // valid JSON, which attaches and detaches nothing, so the counts below stay exact.
  auto writeInPlace = [&](const std::string& instance) {
    std::ofstream(dir / "sleeve.json", std::ios::trunc)
        << R"({"name":"Pellan PX4","protocolStrings":["p"],"instance":")" + instance + "\"}";
  };
  writeInPlace("first");
  ASSERT_TRUE(pumpUntil([&] { return watcher->connected.size() == 1; }));
  writeInPlace("second");
  ASSERT_TRUE(pumpUntil([&] { return watcher->connected.size() == 2; }));
  // Checked right after the second connect, so the end of the first accessory has to be posted by
  // then.
  EXPECT_EQ(watcher->disconnected, std::vector<std::string>{"Pellan PX4"});
  EXPECT_EQ(registry.connectedAccessories().size(), 1u);
  ::close(fd);
  fs::remove_all(dir);
}

TEST(AccessoryManagerTest, NotificationsArePostedOnlyWhileRegistered) {
  fs::path dir = makeTempDir();
  AccessoryManager registry(dir);
  auto watcher = std::make_shared<Watcher>(registry);
  int fd = listenAt(dir / "p.sock");
  writeFile(dir / "p.json", R"({"name":"Printer DP-2","protocolStrings":["com.sabrel.printer.plain"]})");
  // Watches the list, because no notification is due while none is registered.
  ASSERT_TRUE(pumpUntil([&] { return registry.connectedAccessories().size() == 1; }));
  (void)foundation::RunLoop::main().runUntil([] { return false; }, 50ms);
  // An absence cannot be waited for, so the loop was pumped for a fixed 50 ms to let a wrongly
  // queued notification arrive.
  EXPECT_TRUE(watcher->connected.empty());
  // Registering after the attach is enough for the disconnect of that accessory to be posted.
  registry.registerForLocalNotifications();
  fs::remove(dir / "p.json");
  ASSERT_TRUE(pumpUntil([&] { return watcher->disconnected.size() == 1; }));
  ::close(fd);
  fs::remove_all(dir);
}

TEST(AccessoryManagerTest, SerialAccessoryFollowsItsDeviceAndCarriesBytes) {
  fs::path dir = makeTempDir();
  fs::path devDir = dir / "dev";
  // Made before the registry starts, so the link later appears in a folder that exists to be
  // watched.
  fs::create_directories(devDir);
  // The master end plays the printer and the slave is its port. Both stay open to the end of the
  // test, so only the link to the slave comes and goes, as a USB device's path would.
  int master = -1, slave = -1;
  char slaveName[128];
  ASSERT_EQ(openpty(&master, &slave, slaveName, nullptr, nullptr), 0);
  fs::path config = dir / "serial-accessories.json";
  nlohmann::json j = {{"accessories",
                       {{{"name", "Printer DP-2"},
                         {"modelNumber", "DP-2"},
                         {"protocolStrings", {"com.sabrel.printer.plain"}},
                         {"devices", {(devDir / "ttyKX0").string()}},
                         {"baudRate", 115200}}}}};
  // Written in place without a rename, since no registry is reading it yet.
  std::ofstream(config) << j.dump();

  AccessoryManager registry(dir / "accessories", config);
  EXPECT_TRUE(registry.connectedAccessories().empty());  // the device is not plugged in

  fs::create_symlink(slaveName, devDir / "ttyKX0");  // plugged in
  ASSERT_TRUE(pumpUntil([&] { return registry.connectedAccessories().size() == 1; }));
  auto a = registry.connectedAccessories()[0];
  EXPECT_EQ(a->endpoint().kind, AccessoryEndpoint::Kind::Serial);

  auto session = Session::open(a, "com.sabrel.printer.plain");
  ASSERT_NE(session, nullptr);
  auto in = session->inputStream();
  auto out = session->outputStream();
  in->open();
  out->open();
  EXPECT_EQ(out->status(), StreamStatus::Open);  // no handshake on a serial port
  const uint8_t cmd[] = {0x1B, 0x40};
  EXPECT_EQ(out->write(cmd, 2), 2);
  uint8_t got[2] = {};
  // Both bytes went out in one write, and this read expects them together, unchanged and in order.
  ASSERT_EQ(::read(master, got, 2), 2);
  EXPECT_EQ(got[0], 0x1B);
  EXPECT_EQ(got[1], 0x40);

  fs::remove(devDir / "ttyKX0");  // unplugged
  ASSERT_TRUE(pumpUntil([&] { return registry.connectedAccessories().empty(); }));
  EXPECT_FALSE(a->isConnected());
  in->close();
  out->close();
  ::close(master);
  ::close(slave);
  fs::remove_all(dir);
}

// Nested braces of name and value pairs become a JSON object, and a single string in braces
// becomes an array of one. That gives one device path for the one protocol string, as the
// configuration requires.
nlohmann::json printerEntry(const fs::path& device) {
  return {{"name", "Printer DP-2"},
          {"modelNumber", "DP-2"},
          {"protocolStrings", {"com.sabrel.printer.plain"}},
          {"devices", {device.string()}},
          {"baudRate", 115200}};
}

// A serial configuration that cannot be read or understood says nothing of the accessories
// attached from it: they stay, and the registry says why on stderr. An entry of the wrong
// shape is named by its index and skipped; the others stay. Only a configuration that is
// gone takes its accessories away.
TEST(AccessoryManagerTest, ASerialConfigurationThatCannotBeUsedKeepsWhatWasAttachedAndSaysWhy) {
  fs::path dir = makeTempDir();
  int master = -1, slave = -1;
  char slaveName[128];
  ASSERT_EQ(openpty(&master, &slave, slaveName, nullptr, nullptr), 0);
  fs::create_symlink(slaveName, dir / "ttyKX0");
  const fs::path config = dir / "serial-accessories.json";
  const std::string good = nlohmann::json{{"accessories", {printerEntry(dir / "ttyKX0")}}}.dump();
  writeFile(config, good);
  AccessoryManager registry(dir / "accessories", config);
  // Checked with neither a pump nor a rescan, so it relies on the constructor having read the
  // configuration before it returns.
  ASSERT_EQ(registry.connectedAccessories().size(), 1u);

  struct Case {
    const char* name;
    std::function<void()> spoil;
    const char* said;
  };
  const Case cases[] = {
      {"garbage", [&] { writeFile(config, R"({"accessories": [{"name": "Printer D)"); }, "not JSON"},
      {"not a list", [&] { writeFile(config, "[1,2,3]"); }, "not a list of serial accessories"},
      {"a bad entry beside it",
       [&] {
         // The printer is entry 1 and the number 42 is entry 2, so the index in the log counts
         // from one.
         writeFile(config, nlohmann::json{{"accessories", {printerEntry(dir / "ttyKX0"), 42}}}.dump());
       },
       "entry 2 of"},
      {"a folder in its place",
       [&] {
         // Swapped in at once: the configuration is never absent meanwhile.
         fs::create_directory(dir / "folder");
         // The exchange leaves the good file under the name "folder". A failed assertion here
         // leaves only the lambda, not the test.
         ASSERT_EQ(::renameat2(AT_FDCWD, (dir / "folder").c_str(), AT_FDCWD, config.c_str(), RENAME_EXCHANGE), 0);
       },
       "a folder, not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(registry.connectedAccessories().size(), 1u);
    const auto printer = registry.connectedAccessories()[0];
    ::testing::internal::CaptureStderr();
    c.spoil();
    registry.rescan();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    ASSERT_EQ(registry.connectedAccessories().size(), 1u);
    EXPECT_EQ(registry.connectedAccessories()[0], printer);
    EXPECT_TRUE(printer->isConnected());
    // A file cannot be renamed over a folder, so the two are swapped back before writeFile puts
    // the good text in place.
    if (fs::is_directory(config)) {
      ASSERT_EQ(::renameat2(AT_FDCWD, (dir / "folder").c_str(), AT_FDCWD, config.c_str(), RENAME_EXCHANGE), 0);
      fs::remove(dir / "folder");
    }
    writeFile(config, good);
    registry.rescan();
  }
  const auto printer = registry.connectedAccessories()[0];
  // Gone: no serial accessories.
  fs::remove(config);
  // An absent file counts as an answer, namely no serial accessories, whereas an unreadable one
  // leaves the list alone.
  registry.rescan();
  EXPECT_TRUE(registry.connectedAccessories().empty());
  EXPECT_FALSE(printer->isConnected());
  ::close(master);
  ::close(slave);
  fs::remove_all(dir);
}

// The same with a read error of the disk under the configuration (a child whose reads of the
// new file fail).
TEST(AccessoryManagerTest, ASerialConfigurationWithAReadErrorKeepsWhatWasAttached) {
  // The test body runs twice. The parent skips this branch, prepares the files below and starts
  // the same test in a child process, which does the checking here and returns.
  if (readerrors::inReadErrorChild()) {
    // The child is a separate process, so the parent passes it the folder's path through the
    // environment.
    const fs::path dir = std::getenv("SERIAL_TEST_DIR");
    const fs::path config = dir / "serial-accessories.json";
    AccessoryManager registry(dir / "accessories", config);
    ASSERT_EQ(registry.connectedAccessories().size(), 1u);
    ::testing::internal::CaptureStderr();
    // The file moved in holds the same good text as the one it replaces, so only the failing reads
    // can make a difference.
    fs::rename(dir / "unreadable.json", config);
    registry.rescan();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("a read error of the device's storage"), std::string::npos) << said;
    ASSERT_EQ(registry.connectedAccessories().size(), 1u);
    EXPECT_TRUE(registry.connectedAccessories()[0]->isConnected());
    return;
  }
  fs::path dir = makeTempDir();
  int master = -1, slave = -1;
  char slaveName[128];
  ASSERT_EQ(openpty(&master, &slave, slaveName, nullptr, nullptr), 0);
  fs::create_symlink(slaveName, dir / "ttyKX0");
  const std::string good = nlohmann::json{{"accessories", {printerEntry(dir / "ttyKX0")}}}.dump();
  writeFile(dir / "serial-accessories.json", good);
  writeFile(dir / "unreadable.json", good);
  ::setenv("SERIAL_TEST_DIR", dir.c_str(), 1);
  // The variable is set before the child starts, so the child inherits it. The pty stays open
  // until the child has ended, because the link has to lead to an existing device while it runs.
  const auto child = readerrors::runThisTestWithReadErrors({dir / "unreadable.json"});
  ::unsetenv("SERIAL_TEST_DIR");
  // Failed checks inside the child reach this run only as its exit status, so its output is
  // printed with them.
  EXPECT_EQ(child.status, 0) << child.output;
  ::close(master);
  ::close(slave);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace accessory
