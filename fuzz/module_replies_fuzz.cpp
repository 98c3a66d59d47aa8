// The serial-to-Ethernet modules' configuration replies, as datagrams from
// the network. The input's first byte picks the wait (the discovery listing,
// or the reply to a read, a write or the closing command), the second the
// room for records, the next six the module a per-module exchange addresses;
// the rest are the datagrams (each a 16-bit little-endian length and that
// many bytes), after which the socket stays silent. The records and the
// block lie in areas of exactly their size; every record's text ends inside
// it and comes from its datagram; an accepted block is the data of the
// first reply, which came from the module addressed.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "isp/core/module_config.h"
#include "platform/byte_order.h"

namespace {

constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kAddressSize = 6;
constexpr std::size_t kLengthBytes = 2;
constexpr std::size_t kMostRecords = 8;
constexpr std::size_t kLargestInput = 32 * 1024;
// The datagram: flag text and its zero, command, addresses, length, data.
constexpr std::size_t kPacketSize = 285;
constexpr std::size_t kFlagSize = 16;
constexpr char kFlag[kFlagSize + 1] = "QN7306_CFG_FLAG";
constexpr std::size_t kCommandAt = 16;
constexpr std::size_t kTargetAt = 17;
constexpr std::size_t kDataAt = 30;
constexpr std::size_t kInfoTextAt = kDataAt + 4;
constexpr std::size_t kBlockSize = sizeof(ModuleConfigBlock);
constexpr std::uint8_t kReplyBit = 0x80;

constexpr std::array<trelvi::ModuleCommand, 4> kWaits = {trelvi::ModuleCommand::kDiscover, trelvi::ModuleCommand::kRead,
                                                         trelvi::ModuleCommand::kWrite, trelvi::ModuleCommand::kClose};

std::vector<std::vector<std::uint8_t>> Datagrams(std::span<const std::uint8_t> rest) {
  std::vector<std::vector<std::uint8_t>> datagrams;
  while (rest.size() >= kLengthBytes) {
    const std::size_t n = std::min<std::size_t>(pelmar::get_u16le(rest, 0), rest.size() - kLengthBytes);
    datagrams.emplace_back(rest.begin() + kLengthBytes, rest.begin() + static_cast<std::ptrdiff_t>(kLengthBytes + n));
    rest = rest.subspan(kLengthBytes + n);
  }
  return datagrams;
}

// What the socket holds of a datagram: at most one packet, the rest read as 0.
std::array<std::uint8_t, kPacketSize> AsReceived(const std::vector<std::uint8_t>& datagram) {
  std::array<std::uint8_t, kPacketSize> packet{};
  std::copy_n(datagram.begin(), std::min(datagram.size(), kPacketSize), packet.begin());
  return packet;
}

bool IsReply(const std::vector<std::uint8_t>& datagram, trelvi::ModuleCommand command) {
  return datagram.size() > kCommandAt && std::memcmp(datagram.data(), kFlag, kFlagSize) == 0 &&
         datagram[kCommandAt] == (static_cast<std::uint8_t>(command) | kReplyBit);
}

void CheckRecords(const std::vector<std::vector<std::uint8_t>>& datagrams, std::span<const QN7306ModuleRecord> records) {
  std::size_t next = 0;
  for (const QN7306ModuleRecord& record : records) {
    while (next < datagrams.size() && !IsReply(datagrams[next], trelvi::ModuleCommand::kDiscover)) ++next;
    if (next == datagrams.size()) __builtin_trap();  // a record without a reply
    const std::array<std::uint8_t, kPacketSize> packet = AsReceived(datagrams[next++]);
    const std::size_t text = strnlen(record.InfoText, sizeof record.InfoText);
    if (text == sizeof record.InfoText) __builtin_trap();
    if (std::memcmp(record.InfoText, packet.data() + kInfoTextAt, text) != 0) __builtin_trap();
    if (std::memcmp(record.ModuleHwAddress, packet.data() + kTargetAt, kAddressSize) != 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeaderBytes || size > kLargestInput) return 0;
  const trelvi::ModuleCommand wait = kWaits[data[0] % kWaits.size()];
  const std::span<const std::uint8_t, kAddressSize> target(data + 2, kAddressSize);
  const std::vector<std::vector<std::uint8_t>> datagrams = Datagrams(std::span(data + kHeaderBytes, size - kHeaderBytes));

  // A datagram socket whose receive never waits: once the datagrams are
  // read, every receive is a time-out.
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) __builtin_trap();
  std::size_t queued = 0;
  for (const auto& datagram : datagrams) {
    if (send(ends[1], datagram.data(), datagram.size(), 0) != static_cast<ssize_t>(datagram.size())) break;
    ++queued;
  }
  const std::vector<std::vector<std::uint8_t>> sent(datagrams.begin(), datagrams.begin() + static_cast<std::ptrdiff_t>(queued));

  if (wait == trelvi::ModuleCommand::kDiscover) {
    std::vector<QN7306ModuleRecord> records(data[1] % (kMostRecords + 1));
    const std::int32_t count =
        trelvi::CollectModuleRecords(ends[0], records.data(), static_cast<std::uint32_t>(records.size()));
    if (count < 0 || static_cast<std::size_t>(count) > records.size()) __builtin_trap();
    CheckRecords(sent, std::span(records).first(static_cast<std::size_t>(count)));
  } else {
    std::vector<std::uint8_t> block(kBlockSize);
    const bool takes_block = wait != trelvi::ModuleCommand::kClose;
    if (trelvi::TakeModuleReply(ends[0], wait, target.data(), takes_block ? block.data() : nullptr)) {
      const auto first = std::find_if(sent.begin(), sent.end(), [wait](const auto& d) { return IsReply(d, wait); });
      if (first == sent.end()) __builtin_trap();
      const std::array<std::uint8_t, kPacketSize> packet = AsReceived(*first);
      if (!std::equal(target.begin(), target.end(), packet.begin() + kTargetAt)) __builtin_trap();
      if (takes_block && !std::equal(block.begin(), block.end(), packet.begin() + kDataAt)) __builtin_trap();
    }
  }
  close(ends[0]);
  close(ends[1]);
  return 0;
}
