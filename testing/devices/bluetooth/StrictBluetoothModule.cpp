/*
 * Plays a Bluetooth module on a timeline that its caller moves on by passing `now`. `command`
 * records a packet, answers it at once and queues what it starts as actions. `takeDue` runs the
 * due actions in time order, and it is then that a page or an inquiry ends by itself, a link comes
 * up and the record is completed. So take what is due before giving the next command, or the
 * module still counts as paging or inquiring past its time.
 */
#include "testing/devices/bluetooth/StrictBluetoothModule.h"

#include <algorithm>
#include <cstdio>

namespace devices {

// Named apart from the other simulators' helpers: the folder's files share unity batches.
namespace strict_module {
// Upper-case digits matter: `find` compares this text exactly with the addresses in `remotes`.
std::string hex(const foundation::Bytes& b) {
  std::string out;
  char two[3];
  for (uint8_t v : b) {
    std::snprintf(two, sizeof two, "%02X", v);
    out += two;
  }
  return out;
}
foundation::Bytes fromHex(const std::string& address) {
  foundation::Bytes out;
  for (size_t i = 0; i + 1 < address.size(); i += 2)
    out.push_back(uint8_t(std::strtoul(address.substr(i, 2).c_str(), nullptr, 16)));
  return out;
}
constexpr uint8_t kConnectFailed = 2, kConnected = 3, kLinkLost = 6, kFound = 7, kInquiryDone = 8,
                  kInquiryFailed = 9, kData = 10;
}  // namespace strict_module
using namespace strict_module;

// `order_` numbers actions as they are queued, so two that fall due at the same time run in the
// order they were queued.
void StrictBluetoothModule::schedule(Time at, std::function<std::optional<Bytes>()> run) {
  actions_.push_back(Action{at, ++order_, std::move(run)});
}

void StrictBluetoothModule::emit(Time at, Bytes event) {
  schedule(at, [event = std::move(event), era = era_, this]() -> std::optional<Bytes> {
    if (era != era_) return std::nullopt;
    return event;
  });
}

std::vector<foundation::Bytes> StrictBluetoothModule::takeDue(Time now) {
  std::vector<Bytes> out;
  for (;;) {
    auto next = std::min_element(actions_.begin(), actions_.end(), [](const Action& a, const Action& b) {
      return a.at != b.at ? a.at < b.at : a.order < b.order;
    });
    if (next == actions_.end() || next->at > now) return out;
    Action action = std::move(*next);
    actions_.erase(next);
    if (auto e = action.run()) out.push_back(std::move(*e));
  }
}

std::optional<StrictBluetoothModule::Time> StrictBluetoothModule::nextDue() const {
  std::optional<Time> next;
  for (const auto& a : actions_)
    if (!next || a.at < *next) next = a.at;
  return next;
}

std::optional<foundation::Bytes> StrictBluetoothModule::command(const Bytes& packet, Time now) {
  // An empty packet is neither recorded nor answered; one with an unknown first byte is recorded
  // and then goes unanswered.
  if (packet.empty()) return std::nullopt;
  Command c;
  c.seq = mark();
  c.index = int(commands_.size());
  c.packet = packet;
  c.at = now;
  c.linkUp = currentLink_;
  commands_.push_back(c);
  const uint8_t sub = packet[0];
  const Bytes data(packet.begin() + 1, packet.end());
  switch (sub) {
    case 1:
      powered_ = true;
      return Bytes{0x01};
    case 2:
      linkDown();
      powered_ = false;
      paging_.reset();
      inquiring_ = false;
      ++era_;
      actions_.clear();
      return Bytes{0x01};
    case 3: return Bytes{uint8_t(powered_ ? 1 : 0)};
    case 4: return Bytes(localName.begin(), localName.end());
    case 5: localName.assign(data.begin(), data.end()); return Bytes{0x01};
    case 6: pin_.assign(data.begin(), data.end()); return Bytes{0x01};
    case 7: return Bytes(localAddress.begin(), localAddress.end());
    case 8: discoverable_ = true; return Bytes{0x01};
    case 9: discoverable_ = false; return Bytes{0x01};
    case 10: {
      if (!powered_) return std::nullopt;
      // Only an inquiry gives way here: a connect that comes during an inquiry is not refused, and
      // the two then run side by side.
      if (inquiring_ || paging_) {
        emit(now, Bytes{kInquiryFailed});
        return Bytes{0x01};
      }
      inquiring_ = true;
      const size_t count = remotes.size();
      for (size_t i = 0; i < count; ++i) {
        const Remote r = remotes[i];
        // Spreads the reports evenly and keeps the last one ahead of "done": three remotes are
        // reported at 500, 1000 and 1500 ms, and "done" follows at 2000 ms.
        schedule(now + kInquiryTime * long(i + 1) / long(count + 1),
                 [this, r, index = c.index, era = era_]() -> std::optional<Bytes> {
                   if (era != era_) return std::nullopt;
                   reports_.push_back(Report{index, r.address, r.name});
                   Bytes e{kFound};
                   const Bytes a = fromHex(r.address);
                   e.insert(e.end(), a.begin(), a.end());
                   e.insert(e.end(), r.name.begin(), r.name.end());
                   e.push_back(0);
                   return e;
                 });
      }
      schedule(now + kInquiryTime, [this, era = era_]() -> std::optional<Bytes> {
        if (era != era_) return std::nullopt;
        inquiring_ = false;
        return Bytes{kInquiryDone};
      });
      return Bytes{0x01};
    }
    case 11: {
      if (!powered_ || data.size() != 6) return std::nullopt;
      // A connect uses up its plan even when a link that is up makes it fail, but one left
      // unanswered above keeps the plan for the next. Without a plan the page ends with no delay,
      // at the next `takeDue`.
      const ConnectPlan plan = plan_.value_or(ConnectPlan{});
      plan_.reset();
      if (currentLink_ >= 0) {
        refuse(now, c.index);
        return Bytes{0x01};
      }
      if (paging_) endPage(now);
      paging_ = Page{hex(data), c.index};
      // Numbers the page so that an outdated action can tell. When a second connect cuts off page
      // 1, `endPage` moves the counter to 2 and the new page gets 3; the action that still holds 1
      // finds the mismatch and does nothing.
      const uint64_t page = ++pageEra_;
      // A page planned `Never` queues nothing, so `paging_` stays set until a connect, a
      // disconnect or a switch-off ends it.
      if (plan.way != Outcome::Never)
        schedule(now + plan.outcome, [this, plan, page, era = era_]() -> std::optional<Bytes> {
          if (era != era_ || page != pageEra_ || !paging_) return std::nullopt;
          const Page p = *paging_;
          paging_.reset();
          // The device is looked up as the page ends, so what `remotes` holds at that moment
          // decides. An unknown address fails like a device that takes no links.
          const Remote* r = find(p.address);
          if (plan.way != Outcome::Link || !r || !r->acceptsLinks) {
            commands_[size_t(p.command)].refused = true;
            return Bytes{kConnectFailed};
          }
          Link l;
          l.id = int(links_.size());
          l.address = p.address;
          l.command = p.command;
          l.upSeq = mark();
          links_.push_back(l);
          currentLink_ = l.id;
          commands_[size_t(p.command)].link = l.id;
          return Bytes{kConnected};
        });
      return Bytes{0x01};
    }
    case 12:
      // A page starts only without a link and is cleared before its link is set, so at most one of
      // these two steps has anything to end.
      if (paging_) endPage(now);
      linkDown();
      return Bytes{0x01};
    default:
      return std::nullopt;
  }
}

// Needs a page under way, since it reads `paging_` unchecked. The failure is queued before the new
// page's own end, so it comes first even when that page has no delay.
void StrictBluetoothModule::endPage(Time now) {
  const int command = paging_->command;
  paging_.reset();
  ++pageEra_;
  refuse(now, command);
}

// The command is marked refused only as the event is taken, so the record agrees with what was
// sent; a switch-off before that leaves the mark unset.
void StrictBluetoothModule::refuse(Time at, int command) {
  schedule(at, [this, command, era = era_]() -> std::optional<Bytes> {
    if (era != era_) return std::nullopt;
    commands_[size_t(command)].refused = true;
    return Bytes{kConnectFailed};
  });
}

void StrictBluetoothModule::linkDown() {
  if (currentLink_ >= 0) links_[size_t(currentLink_)].downSeq = mark();
  currentLink_ = -1;
}

std::optional<StrictBluetoothModule::Link> StrictBluetoothModule::link() const {
  if (currentLink_ < 0) return std::nullopt;
  return links_[size_t(currentLink_)];
}

// The event is returned directly and does not pass through the queue, so it can overtake actions
// still waiting there.
std::optional<foundation::Bytes> StrictBluetoothModule::remoteSends(const Bytes& data) {
  if (currentLink_ < 0) return std::nullopt;
  Bytes e{kData};
  e.insert(e.end(), data.begin(), data.end());
  return e;
}

std::optional<foundation::Bytes> StrictBluetoothModule::linkLost() {
  if (currentLink_ < 0) return std::nullopt;
  linkDown();
  return Bytes{kLinkLost};
}

const StrictBluetoothModule::Remote* StrictBluetoothModule::find(const std::string& address) const {
  auto it = std::find_if(remotes.begin(), remotes.end(), [&](const Remote& r) { return r.address == address; });
  return it == remotes.end() ? nullptr : &*it;
}

}  // namespace devices
