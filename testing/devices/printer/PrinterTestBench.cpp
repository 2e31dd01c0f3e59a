/*
 * Joins the printer driver to a simulated printer on the main run loop and records as text what
 * the driver reports. connect() attaches the simulator if there is none yet, asks the driver to
 * connect and pumps the loop until connectedAndHeard() sees both the driver's state and the
 * matching line in the delegate's log. The destructor disconnects and waits for background jobs
 * while the members still exist. tcpStreams() stands apart from the bench and opens a loopback
 * connection.
 */
#include "testing/devices/printer/PrinterTestBench.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "testing/devices/base/ClockPump.h"
#include "testing/home/WaitRanOut.h"

namespace devices {

namespace {
// An absent track is logged as "(null)", which keeps it distinct from a track that is present but
// empty.
std::string text(const std::optional<std::string>& t) { return t ? *t : "(null)"; }
}  // namespace

RecordingPrinterDelegate::RecordingPrinterDelegate(std::shared_ptr<CallRecorder> log, std::string tag)
    : RecordingDelegate(std::move(log), std::move(tag)) {
  // These are the same five callbacks that are overridden below; keep the two lists in step.
  declare({kestra::prnsel::prnConnectionState, kestra::prnsel::kxdev_barcodeData,
           kestra::prnsel::magneticCardData, kestra::prnsel::kxdev_magneticCardEncryptedData,
           kestra::prnsel::paperStatus});
}

void RecordingPrinterDelegate::prnConnectionState(int state) {
  record("prnConnectionState:" + std::to_string(state));
}

void RecordingPrinterDelegate::kxdev_barcodeData(const Bytes& barcode) {
  // The first byte is logged as a number and the rest as text, so at least one byte is needed: 02
  // 34 32 gives "kxdev_barcodeData:2:42".
  if (barcode.empty()) return record("kxdev_barcodeData:");
  record("kxdev_barcodeData:" + std::to_string(barcode[0]) + ":" + std::string(barcode.begin() + 1, barcode.end()));
}

void RecordingPrinterDelegate::magneticCardData(const std::optional<std::string>& t1,
                                                const std::optional<std::string>& t2,
                                                const std::optional<std::string>& t3) {
  record("magneticCardData:" + text(t1) + "|" + text(t2) + "|" + text(t3));
}

void RecordingPrinterDelegate::kxdev_magneticCardEncryptedData(int encryption, int tracks, const Bytes& data,
                                                               const std::optional<std::string>& t1,
                                                               const std::optional<std::string>& t2,
                                                               const std::optional<std::string>& t3,
                                                               int source) {
  // Only the size of the encrypted data is logged, so a test that needs the bytes must get them
  // elsewhere.
  record("encrypted:" + std::to_string(encryption) + ":" + std::to_string(tracks) + ":" +
         std::to_string(data.size()) + ":" + text(t1) + "|" + text(t2) + "|" + text(t3) + ":" +
         std::to_string(source));
}

void RecordingPrinterDelegate::paperStatus(bool present) { record("paperStatus:" + std::to_string(present)); }

// The printer is created from bench.manager, so bench has to stay declared before printer in the
// class.
PrinterTestBench::PrinterTestBench(PrinterPersona persona, int index)
    : printer(kestra::Printer::create(index, *bench.manager)),
      delegate(std::make_shared<RecordingPrinterDelegate>()),
      persona_(std::move(persona)) {
  bench.manager->setDelegate(printer);
  printer->addDelegate(delegate);
}

PrinterTestBench::~PrinterTestBench() {
  if (printer) printer->disconnect();  // a test may have taken the driver over
  if (bench.manager)
    for (const auto& s : bench.manager->devices()) s->disconnect();
  // Pumps the main loop rather than just blocking, so work that the last jobs hand to the main
  // queue can still run before the members go.
  if (!runUntil([&] { return kestra::GlobalQueue::running() == 0; })) testhome::waitRanOut("the global queue's jobs");
}

// Connected, and the delegate has heard so (the call comes through the main queue after the
// state changes): a test that clears the delegate's log next must not see it arrive later.
bool PrinterTestBench::connectedAndHeard() const {
  if (printer->connstate() != 2) return false;
  for (const auto& c : delegate->calls())
    if (c == "prnConnectionState:2") return true;
  return false;
}

bool PrinterTestBench::connect(std::chrono::milliseconds timeout) {
  // A simulator already in place is kept, so a second connect() meets the same printer with the
  // state it had.
  if (!sim) sim = &bench.attach<SimulatedPrinter>(SimulatedPrinter::identityFor(persona_), persona_);
  printer->connect();
  return runUntil([&] { return connectedAndHeard(); }, timeout);
}

bool PrinterTestBench::connect(foundation::ManualClock& clock) {
  if (!sim) sim = &bench.attach<SimulatedPrinter>(SimulatedPrinter::identityFor(persona_), persona_);
  printer->connect();
  // The clock moves on only while neither the printer nor another thread of ours has work in
  // hand: on a loaded machine a reply read but not yet handled must not be timed out by it.
  // (The real-time bound only ends a connection that never comes.)
  const auto giveUp = std::chrono::steady_clock::now() + testhome::waitLimit();
  // The limit is counted in the manual clock's time: 50 ms a step up to 60 s. A pass that ends in
  // continue adds nothing to it.
  for (foundation::Duration passed{}; passed <= std::chrono::seconds(60);) {
    if (foundation::RunLoop::main().runUntil([&] { return connectedAndHeard(); }, std::chrono::milliseconds(5)))
      return true;
    // Once giveUp has passed, the clock advances even when work is in hand, so the loop still
    // reaches its limit.
    if ((sim->busy() || kestra::testing::anotherThreadRunnable()) && std::chrono::steady_clock::now() < giveUp) continue;
    clock.advance(std::chrono::milliseconds(50));
    passed += std::chrono::milliseconds(50);
  }
  return connectedAndHeard();
}

bool PrinterTestBench::runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  return foundation::RunLoop::main().runUntil(condition, timeout);
}

accessory::FdStreamPair tcpStreams(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The descriptor is closed here only on failure; on success it is handed to the stream pair.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return {};
  }
  return accessory::makeFdStreamPair(fd);
}

}  // namespace devices
